#!/usr/bin/env bash
# Configures, builds and tests every preset: x86-64, 32-bit x86, and x86-64
# under AddressSanitizer and UndefinedBehaviorSanitizer; lays out build/maven/
# and tests its jars on every JDK of each architecture; and, at the same
# time, builds the amd64, i386 and all Debian packages in clean roots and
# runs their autopkgtests, unless given --no-packages (that part needs root
# and Debian's archive; its log is build/packages.log). The ARM builds and
# packages, the VM test and the other Debian release are left to CI
# (.ci/run). Ends with one line: the release, each preset's passed and total
# tests, the packages, and the JDKs that ran the Java suites, all read from
# the JUnit files ctest writes (build/PRESET/ctest-results.xml).
set -euo pipefail
cd "$(dirname "$0")/.."

# The counts of the attributes $2... of the JUnit file $1's test suite, on
# one line.
junit_counts() {
  local attributes name
  attributes=$(sed -n '/^<testsuite/,/>/p' "$1")
  for name in "${@:2}"; do
    sed -n "s/^[[:space:]]*$name=\"\([0-9]*\)\"\$/\1/p" <<<"$attributes"
  done | paste -sd ' '
}

# The JDKs that ran the Java suites in the JUnit file $1, on one line.
junit_jdks() {
  sed -n 's/.*<testcase name="java\.\([^"]*\)\.jni\..*/\1/p' "$1" | sed 's/\.bundled$//' | sort -u | paste -sd ' '
}

# The packages build and test in their roots while the presets build here;
# sudo asks for its password, if it needs one, before that starts.
package_job=""
if [[ ${1-} != --no-packages ]]; then
  [[ $(id -u) -eq 0 ]] || sudo -v
  mkdir -p build
  { scripts/build-packages.sh && tests/check_packages.sh; } >build/packages.log 2>&1 &
  package_job=$!
  trap wait EXIT
fi

results=()
for preset in default i386 sanitize; do
  echo "=== $preset"
  rm -f "build/$preset/ctest-results.xml"
  cmake --workflow --preset "$preset"
  read -r total failed skipped < <(junit_counts "build/$preset/ctest-results.xml" tests failures skipped)
  results+=("$preset $((total - failed))/$total")
  ((skipped == 0)) || results[-1]+=" ($skipped skipped)"
done

# The jars that carry the libraries of every preset built, in a Maven layout.
echo "=== Maven repository"
scripts/build-maven.sh >/dev/null
tests/check_maven.sh

packages="packages left out"
if [[ -n $package_job ]]; then
  echo "=== packages (log: build/packages.log)"
  status=0
  wait "$package_job" || status=$?
  cat build/packages.log
  ((status == 0)) || exit "$status"
  packages="packages ok"
fi

jdks=()
for preset in default i386; do
  jdks+=("$preset on $(junit_jdks "build/$preset/ctest-results.xml")")
done
release=$(sed -n 's/^PRETTY_NAME="\(.*\)"$/\1/p' /etc/os-release)
tests=$(printf '%s, ' "${results[@]}")
echo "Summary: $release $(dpkg --print-architecture): ${tests%, }; $packages; Java suites: ${jdks[0]}; ${jdks[1]}"
