#!/usr/bin/env bash
# Configures, builds and tests every preset: x86-64, 32-bit x86, and x86-64
# under AddressSanitizer and UndefinedBehaviorSanitizer; then builds the
# Debian packages and tests them in a throwaway Debian root, unless given
# --no-packages (that part needs root and Debian's archive).
set -euo pipefail
cd "$(dirname "$0")/.."

for preset in default i386 sanitize; do
  echo "=== $preset"
  cmake --workflow --preset "$preset"
done

if [[ ${1-} != --no-packages ]]; then
  echo "=== packages"
  scripts/build-packages.sh
  tests/check_packages.sh
fi
