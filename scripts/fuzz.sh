#!/usr/bin/env bash
# Fuzzes linelengths' line reader against fgets with libFuzzer for a bounded
# time, starting from the boundary cases in tests/line_reader_fuzz.cpp: one
# fuzzer for each way of scanning the input (the fastest this processor has,
# SSE2 and the portable one), all at once, each for the whole time. A crash
# or a difference fails the run and leaves the input that shows it in
# build/fuzz/, named after the way (sse2-crash-...); each fuzzer's log is
# build/fuzz/WAY.log.
#
#   scripts/fuzz.sh [SECONDS]    (60 unless given)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
work=build/fuzz
mkdir -p "$work/corpus"

# shellcheck disable=SC2054 # the commas belong to -fsanitize's list
flags=(-std=c++20 -O2 -g -Wall -Wextra -Werror -Ilinelengths
  -fsanitize=address,undefined -fno-sanitize-recover=all)
clang++ "${flags[@]}" -o "$work/line_reader_cases" tests/line_reader_fuzz.cpp
clang++ "${flags[@]}" -fsanitize=fuzzer -DWITH_LIBFUZZER -o "$work/line_reader_fuzz" \
  tests/line_reader_fuzz.cpp

"$work/line_reader_cases" --write "$work/corpus"

# fuzz SCAN [NAME=VALUE...]: one fuzzer, in the environment given; what it
# finds goes to a corpus of its own.
fuzz() {
  local scan=$1
  shift
  mkdir -p "$work/corpus-$scan"
  env "$@" "$work/line_reader_fuzz" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$work/$scan-" "$work/corpus-$scan" "$work/corpus" >"$work/$scan.log" 2>&1
}
declare -A fuzzers
fuzz fastest &
fuzzers[fastest]=$!
for scan in sse2 portable; do
  fuzz "$scan" LINELENGTHS_SCAN="$scan" &
  fuzzers[$scan]=$!
done
status=0
for scan in fastest sse2 portable; do
  if wait "${fuzzers[$scan]}"; then
    echo "$scan scan: nothing found; $(grep -m1 'stat::number_of_executed_units' "$work/$scan.log")"
  else
    status=1
    echo "$scan scan: the fuzzer failed; the end of $work/$scan.log:"
    tail -n 40 "$work/$scan.log"
  fi
done
exit "$status"
