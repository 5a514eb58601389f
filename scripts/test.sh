#!/usr/bin/env bash
# Configures, builds and tests every preset: x86-64, 32-bit x86, and x86-64
# under AddressSanitizer and UndefinedBehaviorSanitizer; lays out build/maven/
# and tests its jars on every JDK of each architecture; then builds the
# Debian packages and tests them in a throwaway Debian root, unless given
# --no-packages (that part needs root and Debian's archive).
set -euo pipefail
cd "$(dirname "$0")/.."

for preset in default i386 sanitize; do
  echo "=== $preset"
  cmake --workflow --preset "$preset"
done

# The jars that carry the libraries of every preset built, in a Maven layout.
echo "=== Maven repository"
scripts/build-maven.sh >/dev/null
tests/check_maven.sh

if [[ ${1-} != --no-packages ]]; then
  echo "=== packages"
  scripts/build-packages.sh
  tests/check_packages.sh
fi
