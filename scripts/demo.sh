#!/usr/bin/env bash
# Builds linelengths for this machine and runs it on the sample file. The
# narration is ISO-8859-1; it is shown converted for a UTF-8 terminal.
#
#   scripts/demo.sh
#
# Prints the narration, then the output file's counts; ends with
# linelengths' status (or the build's, when it fails).
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset default
cmake --build --preset default --target linelengths

output=$(mktemp --suffix=.txt)
trap 'rm -f "$output"' EXIT
status=0
build/default/linelengths/linelengths samples/exemplo.txt "$output" | iconv -f ISO-8859-1 -t UTF-8 \
  || status=$?
echo "--- $output (exit status $status):"
cat "$output"
exit "$status"
