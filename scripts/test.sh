#!/usr/bin/env bash
# Configures, builds and tests every preset: x86-64, 32-bit x86, and x86-64
# under AddressSanitizer and UndefinedBehaviorSanitizer; lays out build/maven/
# and tests its jars on every JDK of each architecture; then builds the
# Debian packages and tests them in a throwaway Debian root, unless given
# --no-packages (that part needs root and Debian's archive). Ends with one
# line: the release, each preset's passed and total tests, the packages, and
# the JDKs that ran the Java suites.
set -euo pipefail
cd "$(dirname "$0")/.."

log=$(mktemp)
trap 'rm -f "$log"' EXIT
results=()
for preset in default i386 sanitize; do
  echo "=== $preset"
  cmake --workflow --preset "$preset" | tee "$log"
  read -r failed total < <(sed -n 's/^[0-9]*% tests passed, \([0-9]*\) tests failed out of \([0-9]*\)$/\1 \2/p' "$log")
  results+=("$preset $((total - failed))/$total")
done

# The jars that carry the libraries of every preset built, in a Maven layout.
echo "=== Maven repository"
scripts/build-maven.sh >/dev/null
tests/check_maven.sh

packages="packages left out"
if [[ ${1-} != --no-packages ]]; then
  echo "=== packages"
  scripts/build-packages.sh
  tests/check_packages.sh
  packages="packages ok"
fi

jdks=()
for preset in default i386; do
  jdks+=("$preset on $(ctest --preset "$preset" -N -R '^java\.' |
    sed -n 's/.*: java\.\(.*\)\.jni\..*/\1/p' | sed 's/\.bundled$//' | sort -u | paste -sd ' ')")
done
release=$(sed -n 's/^PRETTY_NAME="\(.*\)"$/\1/p' /etc/os-release)
tests=$(printf '%s, ' "${results[@]}")
echo "Summary: $release $(dpkg --print-architecture): ${tests%, }; $packages; Java suites: ${jdks[0]}; ${jdks[1]}"
