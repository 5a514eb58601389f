#!/usr/bin/env bash
# Checks the Debian packages that scripts/build-packages.sh writes (sbuild
# has run lintian on them in their build's chroot) in one testbed: the
# packaged libraries need only libc (and the dynamic loader on ARM) and
# export one function each; then autopkgtest runs debian/tests/control
# against the packages, installed with apt from a local repository of them,
# in a fresh testbed of this machine's Debian release (autopkgtest's unshare
# backend, from a tarball that scripts/debian-root.sh makes with mmdebstrap
# once and keeps) of architecture ARCH with those that join its testbed (the
# testbed column of cmake/architectures.tsv): this machine's (amd64 with
# i386), or an emulated one's under emulation (arm64 with armhf, armhf
# alone), in the tarball of its root of scripts/test-roots.sh. The testbed
# checks the packages of its architectures and the all ones; the results
# come from the summary file autopkgtest writes. Runs as the user who
# started it, with that user's subordinate ids.
#
#   tests/check_packages.sh [ARCH [PACKAGE_DIR]]   (default: this machine's
#                                                   testbed, build/packages)
#
# With QEMU_CPU set, an emulated testbed's tests run on that CPU model of
# qemu-user (arm1176, for instance), and its logs are named ARCH-CPU.
#
# Ends with status 1 on any failure, naming it; leaves autopkgtest's log and
# summary in build/autopkgtest/ARCH+OTHERS.log and .summary. The proof runs
# each testbed as a part: autopkgtest.ARCH (proof/CMakeLists.txt).
set -euo pipefail

# shellcheck source=scripts/debian-root.sh
source "$(dirname "$0")/../scripts/debian-root.sh"
# shellcheck source=scripts/architectures.sh
source "$(dirname "$0")/../scripts/architectures.sh"
# shellcheck source=scripts/test-roots.sh
source "$(dirname "$0")/../scripts/test-roots.sh"
host=$(dpkg --print-architecture)
testbed=${1:-$host}
if [[ $testbed != "$host" ]] && ! grep -qx -- "$testbed" <<<"$(emulated_architectures)"; then
  echo "usage: tests/check_packages.sh [ARCH [PACKAGE_DIR]], ARCH one of: $host" \
    "$(emulated_architectures | paste -sd ' ')" >&2
  exit 2
fi
mapfile -t architectures < <(echo "$testbed" && testbed_companions "$testbed")
packages=$(realpath "${2:-$(dirname "$0")/../build/packages}")
debs=("$packages"/*_all.deb)
for arch in "${architectures[@]}"; do
  debs+=("$packages"/*_"$arch".deb)
done
cd "$(dirname "$0")/.."
scratch=$(mktemp -d)
logs=build/autopkgtest
trap 'rm -rf --one-file-system "$scratch"' EXIT
mkdir -p "$logs"
started=$SECONDS

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

echo "=== the packaged libraries"
declare -A exports=(
  [libmicroclock.so]=Java_jni_precisionclock_PrecisionChronometer_getTime
  [libshellrun.so]=Java_jni_systemexec_SystemExec_exec
)
for deb in "${debs[@]}"; do
  dpkg-deb --extract "$deb" "$scratch/libraries"
done
for library in "$scratch"/libraries/usr/lib/*/jni/*.so; do
  triplet=${library%/jni/*}
  cmake -DREADELF=readelf -DNM=nm -DFILE="$library" -DARCHITECTURE="$(architecture_where triplet "${triplet##*/}")" \
    -DEXPORTS="${exports[$(basename "$library")]}" -P tests/CheckBinary.cmake || fail "$library"
done

# A local repository of every package, all architectures together, which the
# testbeds take as an apt source: autopkgtest keeps one file a package name,
# so a package of two architectures cannot be given to it as files.
mkdir -p "$scratch/repository"
cp "${debs[@]}" "$scratch/repository/"
(cd "$scratch/repository" && apt-ftparchive packages . >Packages)
copy_source "$scratch/source"

suite=$(host_suite)
read -r jdk _ < <(openjdk_versions "$suite")
# The tests of debian/tests/control whose Architecture field leaves out
# architecture $1, one a line.
tests_for_others() {
  perl -MDpkg::Control::Types -MDpkg::Index -MDpkg::Arch=debarch_is_concerned -e '
    my ($arch, $file) = @ARGV;
    my $stanzas = Dpkg::Index->new(type => CTRL_TESTS);
    $stanzas->load($file);
    for my $stanza ($stanzas->get) {
      my $architectures = $stanza->{Architecture} // next;
      next if debarch_is_concerned($arch, split " ", $architectures);
      print "$_\n" for split /[\s,]+/, $stanza->{Tests};
    }' "$1" debian/tests/control
}

# Runs the tests in a testbed made from the tarball $1, of architecture $2
# with the others $3... beside it; the testbed unpacks in memory,
# for the armhf JVM under qemu-user (docs/testing.md, under "The emulated
# architectures", says why). Every
# test must pass but those autopkgtest must skip: the one that needs a
# second architecture in a testbed of one, and the ones that declare
# themselves for other architectures.
run_tests() {
  local tarball=$1 name skipped=() step=$SECONDS status=0 expected=0 test
  shift
  name=$(printf '+%s' "$@") && name=${name#+}
  # The tests run on qemu's CPU model QEMU_CPU where it is set: autopkgtest
  # hands its tests no environment of its own but what --env gives.
  local cpu=()
  if [[ -n ${QEMU_CPU-} ]]; then
    cpu=(--env="QEMU_CPU=$QEMU_CPU")
    name+=-$QEMU_CPU
  fi
  mapfile -t skipped < <(tests_for_others "$1")
  (($# > 1)) || skipped+=(side-by-side)
  echo "=== autopkgtest in a Debian $suite $name testbed (log: $logs/$name.log)"
  local results=$logs/$name.summary
  rm -f "$results"
  with_root_subids_first autopkgtest "${cpu[@]}" --no-built-binaries --add-apt-source="deb [trusted=yes] file:///packages ./" \
    --output-dir="$scratch/$name" --summary-file="$results" "$scratch/source" -- \
    unshare --tarball "$tarball" --prefix /dev/shm/ --bind "$scratch/repository" /packages \
    >"$logs/$name.log" 2>&1 || status=$?
  [[ -s $results ]] || fail "autopkgtest in the $name testbed wrote no summary, status $status"
  cat "$results"
  # autopkgtest ends with 2 when it skipped a test.
  ((${#skipped[@]} == 0)) || expected=2
  ((status == expected)) || fail "autopkgtest in the $name testbed ended with status $status"
  # Each line of the summary: a test's name, its result and any detail.
  local result
  declare -A results_of=()
  while read -r test result _; do
    results_of[$test]=$result
  done <"$results"
  for test in "${skipped[@]}"; do
    [[ ${results_of[$test]-} == SKIP ]] || fail "$test did not skip in the $name testbed"
  done
  for test in "${!results_of[@]}"; do
    [[ " ${skipped[*]} " == *" $test "* || ${results_of[$test]} == PASS ]] ||
      fail "$test did not pass in the $name testbed"
  done
  echo "ok in $((SECONDS - step)) s"
}

# This machine's testbed holds the test dependencies already, and the Java
# runtimes of the architectures that join it.
host_testbed() {
  local companions=("${architectures[@]:1}")
  make_root --tarball ${companions[0]:+--foreign "${companions[*]}"} "autopkgtest-$host" "$host" \
    openjdk-"$jdk"-jdk-headless default-jdk-headless "${companions[@]/#/openjdk-"$jdk"-jre-headless:}" \
    maven-debian-helper libmaven-dependency-plugin-java
}

if [[ $testbed == "$host" ]]; then
  run_tests "$(host_testbed)" "${architectures[@]}"
else
  require_emulation "$(architecture_field "$testbed" binfmt)"
  run_tests "$(emulated_root --tarball "$testbed")" "${architectures[@]}"
fi
echo "ok in $((SECONDS - started)) s"
