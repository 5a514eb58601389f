#!/usr/bin/env bash
# Checks the layout of the source: the C++ files as clang-format
# (.clang-format) lays them out, and the shell scripts with shellcheck at
# the warning level, the sourced ones as their callers give them. Ends with
# status 1 on any finding, which it prints; leaves nothing behind.
#
#   scripts/check-layout.sh
set -euo pipefail
cd "$(dirname "$0")/.."

git ls-files -z '*.cpp' '*.hpp' | xargs -0 clang-format --dry-run -Werror
{ git ls-files -z '*.sh' debian/tests ':!debian/tests/control' && printf '%s\0' .ci/run; } |
  xargs -0 shellcheck -x -S warning
echo "ok: the C++ layout and the shell scripts"
