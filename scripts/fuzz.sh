#!/usr/bin/env bash
# Fuzzes linelengths' line reader against fgets with libFuzzer for a bounded
# time, built by the fuzz preset, starting from the boundary cases in
# tests/line_reader_fuzz.cpp. There is one fuzzer for each way of scanning
# the input: the fastest this processor has, SSE2 and the portable one.
#
#   scripts/fuzz.sh --build          builds the fuzz preset and writes the
#                                    boundary cases into build/fuzz/corpus
#   scripts/fuzz.sh WAY [SECONDS]    fuzzes the way WAY (fastest, sse2 or
#                                    portable) for SECONDS (60 unless given),
#                                    from that corpus and its own,
#                                    build/fuzz/corpus-WAY
#
# The proof (proof/CMakeLists.txt) builds once and then runs each way as a
# part of its own. A crash or a difference fails the run (status 1) and
# leaves the input that shows it in build/fuzz/, named after the way
# (sse2-crash-...). Status 2 for a wrong call.
set -euo pipefail
cd "$(dirname "$0")/.."

# The fuzz preset: the sanitize preset's flags, built by clang, which has
# libFuzzer; GCC's sanitizers, which the sanitize preset keeps, link into the
# JNI libraries where clang's do not.
work=build/fuzz
case ${1-} in
  --build)
    [[ -f $work/build.ninja ]] || cmake --preset fuzz >/dev/null
    cmake --build --preset fuzz
    mkdir -p "$work/corpus"
    exec "$work/tests/line_reader_cases" --write "$work/corpus"
    ;;
  fastest) scan=() ;;
  sse2 | portable) scan=(LINELENGTHS_SCAN="$1") ;;
  *) echo "usage: scripts/fuzz.sh --build | fastest|sse2|portable [SECONDS]" >&2 && exit 2 ;;
esac
way=$1
seconds=${2:-60}
[[ -x $work/tests/line_reader_fuzz && -d $work/corpus ]] ||
  { echo "no fuzzer in $work: scripts/fuzz.sh --build makes it" >&2 && exit 1; }
mkdir -p "$work/corpus-$way"
env "${scan[@]}" "$work/tests/line_reader_fuzz" -max_total_time="$seconds" -print_final_stats=1 \
  -artifact_prefix="$work/$way-" "$work/corpus-$way" "$work/corpus"
