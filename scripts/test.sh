#!/usr/bin/env bash
# Configures, builds and tests every preset: x86-64, 32-bit x86, and x86-64
# under AddressSanitizer and UndefinedBehaviorSanitizer; lays out build/maven/
# and tests its jars on every JDK of each architecture; and, at the same
# time, builds the amd64, i386 and all Debian packages in clean roots and
# runs their autopkgtests, unless given --no-packages (that part needs
# Debian's archive and subordinate ids for the user who runs it, which
# scripts/install-prerequisites.sh gives; its log is build/packages.log).
# The ARM builds and their tests under emulation, the jars in older
# releases' JVMs and the i386 clock VMs are CI's too (.ci/run, which runs
# this); the ARM JVMs and packages, the whole suites in the VMs and the other
# Debian release are the release run's (scripts/test-all.sh). Ends with one
# line: the release, each preset's passed and total tests, the packages, and
# the JDKs that ran the Java suites, all read from the JUnit files ctest
# writes (build/PRESET/ctest-results.xml), with Python's XML parser.
set -euo pipefail
# shellcheck source=scripts/architectures.sh
source "$(dirname "$0")/architectures.sh"
cd "$(dirname "$0")/.."

# The presets of this machine's architecture and of those that run beside it
# natively (the others of its testbed), then the sanitizers'.
native_presets() {
  local host arch
  host=$(dpkg --print-architecture)
  architecture_field "$host" preset
  for arch in $(testbed_companions "$host"); do
    [[ $(architecture_field "$arch" binfmt) != - ]] || architecture_field "$arch" preset
  done
  echo sanitize
}

# The tests, failures and skips of the JUnit file that ctest wrote, $1, on
# one line, and on the next the JDKs that ran the Java suites in it.
junit_summary() {
  python3 - "$1" <<'EOF'
import re
import sys
import xml.etree.ElementTree as ElementTree

suite = ElementTree.parse(sys.argv[1]).getroot()
print(suite.get("tests"), suite.get("failures"), suite.get("skipped"))
names = (case.get("name") for case in suite.iter("testcase"))
found = (re.match(r"java\.(.+?)(\.bundled)?\.jni\.", name) for name in names)
print(" ".join(sorted({match.group(1) for match in found if match})))
EOF
}

# The packages build and test in their roots while the presets build here.
package_job=""
if [[ ${1-} != --no-packages ]]; then
  mkdir -p build
  { scripts/build-packages.sh && tests/check_packages.sh; } >build/packages.log 2>&1 &
  package_job=$!
  trap wait EXIT
fi

results=() jdks=()
for preset in $(native_presets); do
  echo "=== $preset"
  rm -f "build/$preset/ctest-results.xml"
  cmake --workflow --preset "$preset"
  { read -r total failed skipped && read -r ran; } < <(junit_summary "build/$preset/ctest-results.xml")
  results+=("$preset $((total - failed))/$total")
  ((skipped == 0)) || results[-1]+=" ($skipped skipped)"
  [[ $preset == sanitize ]] || jdks+=("$preset on $ran")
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

release=$(sed -n 's/^PRETTY_NAME="\(.*\)"$/\1/p' /etc/os-release)
tests=$(printf '%s, ' "${results[@]}")
java=$(printf '%s; ' "${jdks[@]}")
echo "Summary: $release $(dpkg --print-architecture): ${tests%, }; $packages; Java suites: ${java%; }"
