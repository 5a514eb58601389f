#!/usr/bin/env bash
# Configures, builds and tests every preset: x86-64, 32-bit x86, and x86-64
# under AddressSanitizer and UndefinedBehaviorSanitizer; lays out build/maven/
# and tests its jars on every JDK of each architecture; and, at the same
# time, builds the amd64, i386 and all Debian packages in clean roots and
# runs their autopkgtests, unless given --no-packages (that part needs
# Debian's archive and subordinate ids for the user who runs it, which
# scripts/install-prerequisites.sh gives; its log is build/packages.log).
# The proof (proof/CMakeLists.txt) runs it with --no-packages as its part
# suite, beside its parts of the packages (packages.ARCH, autopkgtest.ARCH).
#
#   scripts/test.sh [--no-packages]
#
# Ends with one line: the release, each preset's passed and total tests, the
# packages, and the JDKs that ran the Java suites, all read from the JUnit
# files ctest writes (build/PRESET/ctest-results.xml) by scripts/junit.py.
# Ends with the status of the first step that failed.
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

# The packages build and test in their roots while the presets build here,
# logged in build/packages.log.
build_and_check_packages() {
  scripts/build-packages.sh && tests/check_packages.sh
}
with_packages=1
[[ ${1-} != --no-packages ]] || with_packages=0
if ((with_packages)); then
  mkdir -p build
  build_and_check_packages >build/packages.log 2>&1 &
  packages_job=$!
  trap wait EXIT
fi

results=() jdks=()
for preset in $(native_presets); do
  echo "=== $preset"
  rm -f "build/$preset/ctest-results.xml"
  cmake --workflow --preset "$preset"
  { read -r total failed skipped && read -r ran; } < <(scripts/junit.py summary "build/$preset/ctest-results.xml")
  results+=("$preset $((total - failed))/$total")
  ((skipped == 0)) || results[-1]+=" ($skipped skipped)"
  if [[ $preset != sanitize ]]; then
    [[ -n $ran ]] || { echo "build/$preset ran no JUnit suite: configure it with a JVM of its architecture" >&2 && exit 1; }
    jdks+=("$preset on $ran")
  fi
done

# The jars that carry the libraries of every preset built, in a Maven layout.
echo "=== Maven repository"
scripts/build-maven.sh >/dev/null
tests/check_maven.sh

packages="packages left out"
if ((with_packages)); then
  echo "=== packages (log: build/packages.log)"
  status=0
  wait "$packages_job" || status=$?
  cat build/packages.log
  ((status == 0)) || exit "$status"
  packages="packages ok"
fi

release=$(sed -n 's/^PRETTY_NAME="\(.*\)"$/\1/p' /etc/os-release)
tests=$(printf '%s, ' "${results[@]}")
java=$(printf '%s; ' "${jdks[@]}")
echo "Summary: $release $(dpkg --print-architecture): ${tests%, }; $packages; Java suites: ${java%; }"
