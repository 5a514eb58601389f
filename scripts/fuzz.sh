#!/usr/bin/env bash
# Fuzzes linelengths' line reader against fgets with libFuzzer for a bounded
# time, starting from the boundary cases in tests/line_reader_fuzz.cpp.
# A crash or a difference fails the run and leaves the input that shows it in
# build/fuzz/.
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
"$work/line_reader_fuzz" -max_total_time="$seconds" -print_final_stats=1 \
  -artifact_prefix="$work/" "$work/corpus"
