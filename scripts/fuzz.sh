#!/usr/bin/env bash
# Fuzzes linelengths' line reader against fgets with libFuzzer for a bounded
# time, built by the fuzz preset, starting from the boundary cases in
# tests/line_reader_fuzz.cpp: one fuzzer for each way of scanning the input
# (the fastest this processor has, SSE2 and the portable one), all at once,
# each for the whole time. A crash
# or a difference fails the run and leaves the input that shows it in
# build/fuzz/, named after the way (sse2-crash-...); each fuzzer's log is
# build/fuzz/WAY.log.
#
#   scripts/fuzz.sh [SECONDS]    (60 unless given)
set -euo pipefail
# shellcheck source=scripts/jobs.sh
source "$(dirname "$0")/jobs.sh"
cd "$(dirname "$0")/.."

seconds=${1:-60}
# The fuzz preset: the sanitize preset's flags, built by clang, which has
# libFuzzer; GCC's sanitizers, which the sanitize preset keeps, link into the
# JNI libraries where clang's do not.
work=build/fuzz
[[ -f $work/build.ninja ]] || cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
mkdir -p "$work/corpus"
"$work/tests/line_reader_cases" --write "$work/corpus"

# fuzz SCAN [NAME=VALUE...]: one fuzzer, in the environment given; what it
# finds goes to a corpus of its own.
fuzz() {
  local scan=$1
  shift
  mkdir -p "$work/corpus-$scan"
  env "$@" "$work/tests/line_reader_fuzz" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$work/$scan-" "$work/corpus-$scan" "$work/corpus" 2>&1
}
jobs_dir=$work
job fastest fuzz fastest
for scan in sse2 portable; do
  job "$scan" fuzz "$scan" LINELENGTHS_SCAN="$scan"
done
status=0
jobs_wait || status=1
for scan in fastest sse2 portable; do
  if job_status "$scan"; then
    echo "$scan scan: nothing found; $(grep -m1 'stat::number_of_executed_units' "$work/$scan.log")"
  else
    echo "$scan scan: the fuzzer failed; the end of $work/$scan.log:"
    tail -n 40 "$work/$scan.log"
  fi
done
exit "$status"
