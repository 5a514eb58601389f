#!/usr/bin/env bash
# Builds the preset of one emulated architecture (one of
# cmake/architectures.tsv whose programs run here under qemu-user: armhf or
# arm64) and tests it under emulation. It is cross-built in an amd64 Debian
# root with Debian's cross compilers; its ctest then runs there, the
# GoogleTest programs through qemu-user on the cross C library (and the
# stdbuf library of the architecture's coreutils, which the root keeps
# beside it). With --jvm, the JUnit suites run too, in the Java runtime of a
# Debian root of that architecture (with -Xcheck:jni and native access
# enabled); installing a JVM under emulation makes those roots the dearest
# part of all the tests, so only the release run asks for them (its parts
# emulated.jvm.ARCH, proof/CMakeLists.txt).
#
#   scripts/test-emulated.sh [--jvm] [--cpu CPU] ARCH
#
# With --cpu, ctest runs every ARM program on qemu's CPU model CPU
# (QEMU_CPU, which reaches qemu-user through the binfmt handler too), for
# instance arm1176, the Raspberry Pi Zero and 1's; its results are named
# ARCH-CPU.
#
# Prints one line a result, read from the JUnit file that ctest writes
# (build/emulated-logs/ctest-ARCH.xml) by scripts/junit.py, and a summary
# that names every test skipped and why. Ends with status 1 on any
# failure, 2 for a wrong call. Runs as the user who started it, with that
# user's subordinate ids (see scripts/debian-root.sh); needs mmdebstrap and
# qemu-user-static, with the architecture's format enabled
# (scripts/install-prerequisites.sh enables them). The roots are made on the
# first run and kept in the cache folder of scripts/debian-root.sh (see
# scripts/test-roots.sh); the emulated ones serve the package tests too (the
# VMs boot images of their own). Leaves behind the build tree build/ARCH
# and its logs in build/emulated-logs/.
set -euo pipefail

# shellcheck source=scripts/debian-root.sh
source "$(dirname "$0")/debian-root.sh"
# shellcheck source=scripts/architectures.sh
source "$(dirname "$0")/architectures.sh"
# shellcheck source=scripts/test-roots.sh
source "$(dirname "$0")/test-roots.sh"
cd "$(dirname "$0")/.."
jvm=0 cpu=""
[[ ${1-} != --jvm ]] || { jvm=1 && shift; }
[[ ${1-} != --cpu ]] || { cpu=${2-} && shift 2; }
if (($# != 1)) || ! grep -qx -- "$1" <<<"$(emulated_architectures)" || [[ $cpu == *[!a-z0-9-]* ]]; then
  echo "usage: scripts/test-emulated.sh [--jvm] [--cpu CPU] ARCH, ARCH one of:" \
    "$(emulated_architectures | paste -sd ' ')" >&2
  exit 2
fi
arch=$1
# The name of this run's results.
run=$arch${cpu:+-$cpu}
clone=$PWD
logs=build/emulated-logs
started=$SECONDS
passed=0
failed=0

mkdir -p "$logs"

result() {
  if [[ $2 == PASS ]]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
  fi
  printf '%-5s %-6s %s\n' "$2" "$1" "$3"
}

require_emulation "$(architecture_field "$arch" binfmt)"

echo "=== the roots"
cross=$(cross_root)
((jvm == 0)) || jvm_root_dir=$(emulated_root "$arch")
# The cross root sees the clone at its own path and, with --jvm, the
# architecture's root under /emulated, where the build's Java tests find its
# runtime and run it with chroot. That root sees the clone and a /dev and
# /proc of its own too and keeps /tmp in memory, for the armhf JVM under
# qemu-user (docs/testing.md, under "The emulated architectures", says
# why). The tmpfs goes first, so that
# a clone under /tmp stays visible on top of it. bwrap's /dev has the
# pseudo-terminals of its own that the test of the narration on a terminal
# opens.
if ((jvm)); then
  inside=/emulated/$arch
  root_mount "$cross" --bind "$jvm_root_dir" "$inside" --dev "$inside/dev" --proc "$inside/proc" \
    --tmpfs "$inside/tmp" --bind "$clone" "$inside$clone"
fi
root_mount "$cross" --bind "$clone" "$clone"
echo "roots ready after $((SECONDS - started)) s"

skips=()

skip() {
  printf '%-5s %-6s %s: %s\n' SKIP "$1" "$2" "$3"
  skips+=("$1 $2: $3")
}

# Turns ctest's JUnit file into result lines; tests skipped in the cross root
# run where they can.
ctest_results() {
  local arch=$1 status name reason tests
  if ! tests=$(scripts/junit.py tests "$logs/ctest-$arch.xml" 2>"$logs/results-$arch.log"); then
    result "$arch" FAIL "the results of ctest could not be read (see $logs/results-$arch.log)"
    return
  fi
  while IFS=$'\t' read -r status name reason; do
    [[ -n $name ]] || continue
    case $status in
      run) result "$arch" PASS "$name" ;;
      fail) result "$arch" FAIL "$name (see $logs/ctest-$arch.log)" ;;
      *) skip "$arch" "$name" "${reason:-$status}" ;;
    esac
  done <<<"$tests"
}

# Builds the preset in the cross root, then runs its ctest there.
build_and_test() {
  echo "=== $arch: build (log: $logs/build-$arch.log)"
  step=$SECONDS
  java=-DJAVA_TESTS=OFF
  ((jvm == 0)) || java="-DJAVA_TESTS=ON -DTEST_JAVA_ROOT=/emulated/$arch '-DTEST_JAVA_LAUNCHER=chroot;/emulated/$arch'"
  if in_root "$cross" sh -c "cd '$clone' && cmake --preset $arch $java -DBINARY_CHECKS=ON &&
      cmake --build --preset $arch" >"$logs/build-$arch.log" 2>&1; then
    result "$arch" PASS "build ($((SECONDS - step)) s)"
  else
    result "$arch" FAIL "build (see $logs/build-$arch.log)"
    return
  fi

  echo "=== $run: ctest (log: $logs/ctest-$run.log)"
  step=$SECONDS
  status=0
  rm -f "$logs/ctest-$run.xml"
  in_root "$cross" sh -c "cd '$clone' && ${cpu:+QEMU_CPU=$cpu} ctest --preset $arch \
    --output-junit '$clone/$logs/ctest-$run.xml'" >"$logs/ctest-$run.log" 2>&1 || status=$?
  if [[ ! -f $logs/ctest-$run.xml ]]; then
    result "$run" FAIL "ctest wrote no results, status $status (see $logs/ctest-$run.log)"
    return
  fi
  ctest_results "$run"
  if ((status != 0)); then
    result "$run" FAIL "ctest ended with status $status"
  elif ((jvm)) && ! grep -q "^run	java\.[^	]*-$arch\.jni\." <<<"$(scripts/junit.py tests "$logs/ctest-$run.xml")"; then
    result "$run" FAIL "ctest ran no JUnit suite in an $arch JVM"
  else
    result "$run" PASS "ctest ($((SECONDS - step)) s)"
  fi
}
build_and_test

summary="$passed passed, $failed failed, ${#skips[@]} skipped"
if ((${#skips[@]} > 0)); then
  summary+=" ($(printf '%s; ' "${skips[@]}" | sed 's/; $//'))"
fi
echo "=== $summary, in $((SECONDS - started)) s"
((failed == 0))
