#!/usr/bin/env bash
# Tests a build on a real Linux kernel of its own architecture, in a VM that
# debvm boots under qemu, emulated without KVM: inside it, tests/vm/check.sh
# runs the GoogleTest and JUnit suites at the real date (unless given
# --clocks), then sets the clock to 1970, past 2038, past 2100 and to 2106
# and checks the program and both libraries there. With --userland, the VM
# boots the userland of an older release SUITE (vm_userlands of
# scripts/test-roots.sh) with the same kernel, and only the clock checks of
# the libraries run. docs/testing.md ("On real kernels, in VMs") says what
# runs where, and why.
#
#   scripts/test-vm.sh [--clocks] [--userland SUITE] ARCH
#                             ARCH: one with a VM (i386, armhf or arm64)
#
# The image comes from vm_image of scripts/test-roots.sh, made once by
# debvm-create and kept in the cache folder of scripts/debian-root.sh;
# debvm-run boots a snapshot of it, with this run's folder shared as /vm.
# Leaves the console log in build/vm/console-ARCH.log, ctest's JUnit file in
# build/vm/ctest-ARCH.xml and the time of each part in build/vm/times-ARCH
# (ARCH-SUITE with --userland). Needs debvm and the architecture's
# qemu-system, and for an emulated architecture qemu-user-static; builds the
# preset of a native one and the x86-64 one if needed; the emulated build
# trees come from scripts/test-emulated.sh --jvm ARCH. Runs as the user who
# started it, with that user's subordinate ids (see scripts/debian-root.sh).
# Ends with status 1 when a check in the VM failed, when the VM ran no JUnit
# test where its suites were to run, or when the tree was built for another
# purpose; 2 for a wrong call.
set -euo pipefail

# shellcheck source=scripts/debian-root.sh
source "$(dirname "$0")/debian-root.sh"
# shellcheck source=scripts/architectures.sh
source "$(dirname "$0")/architectures.sh"
# shellcheck source=scripts/test-roots.sh
source "$(dirname "$0")/test-roots.sh"
cd "$(dirname "$0")/.."

vms=$(vm_architectures | paste -sd '|')
userlands=$(vm_userlands | tr ' ' '|')
usage="usage: scripts/test-vm.sh [--clocks] [--userland $userlands] $vms"
suites=1 userland=""
while [[ ${1-} == --* ]]; do
  case $1 in
    --clocks) suites=0 ;;
    --userland)
      (($# > 1)) || { echo "$usage" >&2 && exit 2; }
      userland=$2 && shift
      ;;
    *) echo "$usage" >&2 && exit 2 ;;
  esac
  shift
done
arch=${1:?$usage}
if [[ $arch != @($vms) ]]; then
  echo "scripts/test-vm.sh: no VM for $arch in cmake/architectures.tsv" >&2 && echo "$usage" >&2 && exit 2
fi
if [[ -n $userland && $userland != @($userlands) ]]; then
  echo "scripts/test-vm.sh: no VM userland of Debian release $userland" >&2 && echo "$usage" >&2 && exit 2
fi
# debvm-run knows each architecture's qemu program, machine, CPU, disk and
# console; the vm- columns of the row give the rest.
vm_field() { architecture_field "$arch" "vm-$1"; }
machine=$(architecture_field "$arch" uname)
jvm_arch=$(architecture_field "$arch" vm-os-arch)
qemu_suite=$(vm_field emulator-release)
[[ $qemu_suite != host ]] || qemu_suite=$(host_suite)

build=$PWD/build/$arch
cache=$root_cache/vm
# The whole run's limit, and each test's: Debian's armel JVM is the Zero VM,
# an interpreter, which under qemu-system's emulation takes up to ten
# minutes for a suite that starts JVMs of its own.
timeout_seconds=3600
test_timeout_seconds=1200
# A fact of the build tree, as CMake wrote it into build-facts.
build_fact() { sed -n "s/^$1=//p" "$build/build-facts"; }

# The VM proves what its tree was built for. An emulated tree serves it only
# as scripts/test-emulated.sh --jvm leaves it: configured with the JVMs of
# its architecture (java-root, and the JDKs of its Java tests), and with the
# options its first JDK checks with, which the probe JVM takes. A tree of
# the CI run, or one whose JVMs another configure has since dropped, would
# run no JUnit suite or fail in the probe for another reason.
binfmt=$(architecture_field "$arch" binfmt)
if [[ $binfmt != - ]]; then
  if [[ ! -f $build/build-facts ]]; then
    echo "no $arch build in $build: scripts/test-emulated.sh --jvm $arch makes it" >&2
    exit 1
  fi
  if [[ -z $(build_fact java-root) || -z $(build_fact jdks) || ! -f $build/java-check.args ]]; then
    echo "$build was not built with its JUnit suites in $arch JVMs (build-facts:" \
      "java-root=$(build_fact java-root), jdks=$(build_fact jdks); java-check.args" \
      "$([[ -f $build/java-check.args ]] && echo present || echo missing)):" \
      "scripts/test-emulated.sh --jvm $arch builds it for the VM" >&2
    exit 1
  fi
fi

# In an older userland the build's programs do not run, and the shell's
# clock and the run without the 64-bit clock_gettime call take the build's
# static tools.
run_programs=1 clock="" enosys=""
if [[ -n $userland ]]; then
  run_programs=0 suites=0 clock=$build/tests/vm_clock enosys=$build/tests/enosys_clock64
fi
vm=$arch${userland:+-$userland}
log=build/vm/console-$vm.log
times=build/vm/times-$vm
started=$SECONDS
mkdir -p build/vm
mkdir -p "$cache"
date -u '+measured %F %T UTC' >"$times"

# Writes how long a part took into the times file, and says it.
part_done() { # NAME SINCE
  printf '%s %d s\n' "$1" $((SECONDS - $2)) | tee -a "$times"
}

echo "=== the image"
step=$SECONDS
[[ $binfmt == - ]] || require_emulation "$binfmt"
image=$(vm_image "$arch" "$userland")
part_done image "$step"

echo "=== the builds"
step=$SECONDS
if [[ $binfmt == - ]]; then
  preset=$(architecture_field "$arch" preset)
  [[ -f $build/build.ninja ]] || cmake --preset "$preset"
  cmake --build --preset "$preset"
fi
[[ -f build/default/build.ninja ]] || cmake --preset default
cmake --build --preset default --target linelengths
if ((suites)) && [[ -z $(build_fact jdks) ]]; then
  echo "$build has no Java tests to run in the VM (build-facts: jdks=): configure it with a JVM" >&2
  exit 1
fi
if [[ -n $userland ]]; then
  for tool in "$clock" "$enosys"; do
    [[ -x $tool ]] || { echo "the $arch build has no $tool for the VM's older userland" >&2 && exit 1; }
  done
fi
part_done builds "$step"

# The run's folder holds the folder that the VM mounts as /vm (9p): the
# check script and its settings, the files it copies into the VM's root at
# boot, and the results it leaves for the host.
run=$(mktemp -d "$cache/run.XXXXXX")
trap 'rm -rf "$run"' EXIT
echo "=== the run's files"
step=$SECONDS
share=$run/vm
stage=$share/files
mkdir -p "$stage" "$share/results"
# The probe that the VM drives: a JVM that answers getTime readings, exec
# statuses and more, one line a command.
probe=$run/probe
jars=$build/microclock/microclock.jar:$build/shellrun/shellrun.jar
javac @java/javac.args -cp "$jars" -d "$probe" tests/vm/Probe.java

# What the VM needs, at the same absolute paths as here: the build tree,
# which holds the program, the libraries, the jars, the test binaries and
# ctest's view of them (CMake's own files and ctest's logs left out); JUnit,
# whose jar may be a link to a file with its version in the name; and the
# probe.
junit=$(cat "$build/tests/junit-console")
vm_files=("$build" "$junit" "$(realpath "$junit")" "$probe")
vm_excluded=(CMakeFiles Testing)
tar -C / -c "${vm_excluded[@]/#/--exclude=}" "${vm_files[@]#/}" | tar -C "$stage" -x
mkdir -p "$stage$build/Testing"
cp tests/vm/check.sh tests/smoke-case.sh scripts/find-jdks.sh "$share/"

# The emulated build trees run their test programs through qemu-user and
# their Java runtimes through chroot into the emulated root (see
# scripts/test-emulated.sh); in the VM both run as they are.
if [[ $binfmt != - ]]; then
  emulator=$(build_fact emulator)
  if [[ -n $emulator ]]; then
    mkdir -p "$stage${emulator%/*}"
    printf '#!/bin/sh\nexec "$@"\n' >"$stage$emulator"
    chmod 755 "$stage$emulator"
  fi
  java_root=$(build_fact java-root)
  if [[ -n $java_root ]]; then
    mkdir -p "$stage${java_root%/*}"
    ln -sfn / "$stage$java_root"
  fi
fi

# The packages of the architecture, installed as dpkg would put their files.
packaged=0
for deb in build/packages/*_"$arch".deb build/packages/*_all.deb; do
  [[ -f $deb ]] || continue
  [[ $deb == *_all.deb || $arch == "$(dpkg-deb -f "$deb" Architecture)" ]] || continue
  dpkg-deb -x "$deb" "$stage"
  [[ $deb == *_all.deb ]] || packaged=$((packaged + 1))
done
if ((packaged == 0)); then
  echo "no $arch packages in build/packages (scripts/build-packages.sh makes them): the VM tests the build alone"
fi

# linelengths of the x86-64 build on the VM's cases, whose bytes the VM's
# runs must give in every era.
"$share/check.sh" --expected "$PWD/build/default/linelengths/linelengths" "$share/expected"

printf 'arch=%q\nmachine=%q\njvm_arch=%q\nbuild=%q\nclass_path=%q\nlibrary_path=%q\nsuites=%q\n' \
  "$arch" "$machine" "$jvm_arch" "$build" "$probe:$jars" "$build/microclock:$build/shellrun" "$suites" \
  >"$share/settings"
printf 'run_programs=%q\nclock=%q\nenosys=%q\n' "$run_programs" "$clock" "$enosys" >>"$share/settings"
# ctest runs a test a virtual CPU where qemu gives each its own thread, and
# two at a time where one thread serves all four.
ctest_jobs=2
[[ $(vm_field threads) != multi ]] || ctest_jobs=4
printf 'ctest_jobs=%q\ntest_timeout=%q\n' "$ctest_jobs" "$test_timeout_seconds" >>"$share/settings"
if ((packaged > 0)); then
  packaged_library=$(find "$stage/usr/lib" -path '*/jni/libmicroclock.so' -printf '%h\n' | head -n 1)
  printf 'packaged_class_path=%q\npackaged_library_path=%q\n' \
    "$probe:/usr/share/java/microclock.jar:/usr/share/java/shellrun.jar" "${packaged_library#"$stage"}" \
    >>"$share/settings"
fi
part_done files "$step"

# debvm-run boots the image's kernel with the image as its root disk; qemu
# writes into a snapshot of it, so that many runs share the one image and
# none of them changes it. The extra options: memory, four CPUs, the tcg
# thread mode of the row, the console into a file, the run's folder shared,
# and the row's CPU where it has one.
# A VM whose qemu comes from another release than this machine's runs under
# that qemu, from a root of its own, with the run's folder and the image
# bound in: Debian 13's qemu (10.0) emulates the i386 JVM wrongly (the JUnit
# suites crash in malloc in nearly every run, whatever the CPU model, the
# number of virtual CPUs, the memory size, the machine type or the
# firmware), where Debian 12's qemu (7.2) runs the same image through.
# timeout sends its signal to the whole process group, qemu's too.
files=$run disk=$image boot=()
if [[ $(host_suite) != "$qemu_suite" ]]; then
  qemu_root=$(make_root --suite "$qemu_suite" vm-emulator "$(dpkg --print-architecture)" \
    "$(vm_field emulator-package)" debvm arch-test file)
  files=/vm-run disk=/vm-image/${image##*/}
  boot=(in_root --bind "$run" "$files" --bind "${image%/*}" /vm-image "$qemu_root")
fi
boot+=(timeout "$timeout_seconds" env TMPDIR="$files" debvm-run --image="$disk" --
  -snapshot -m 2048 -smp 4 -accel "tcg,thread=$(vm_field threads)" -no-reboot -monitor none
  -serial "file:$files/console.log" -virtfs "local,path=$files/vm,mount_tag=vm,security_model=none")
[[ $(vm_field cpu) == - ]] || boot+=(-cpu "$(vm_field cpu)")

echo "=== booting the $vm VM (log: $log)"
step=$SECONDS
status=0
: >"$run/console.log"
"${boot[@]}" </dev/null || status=$?
sed 's/\r$//' "$run/console.log" >"$log"
part_done vm "$step"
# The parts the VM timed itself.
sed -n 's/^TIME //p' "$log" | tee -a "$times"
part_done all "$started"

grep -E '^(RESULT|INFO|VM-RESULT) ' "$log" || true
# What the VM left in the shared folder: the JUnit file of its ctest, and
# the report of each JVM that crashed.
junit=build/vm/ctest-$vm.xml
rm -f "$junit" "build/vm/hs_err-$vm-"*.log
[[ ! -f $share/results/ctest-results.xml ]] || cp "$share/results/ctest-results.xml" "$junit"
for report in "$share/results"/hs_err_pid*.log; do
  [[ ! -f $report ]] || cp "$report" "build/vm/hs_err-$vm-${report##*/hs_err_}"
done
# The suites pass only having run JUnit in the VM's JVM.
ran_junit=1
if ((suites)); then
  ran=""
  [[ ! -f $junit ]] || ran=$(scripts/junit.py tests "$junit")
  grep -q $'^run\tjava\.' <<<"$ran" || ran_junit=0
fi
if ((status == 124)); then
  echo "the VM timed out after $timeout_seconds s" >&2
elif ((ran_junit == 0)); then
  echo "the VM ran no JUnit test: its ctest left out every java.* test" >&2
elif grep -qx 'VM-RESULT PASS' "$log" && ! grep -q '^RESULT [^ ]* FAIL' "$log"; then
  exit 0
fi
# What failed comes last, for a reader who sees only the end of the output:
# each failed check, and each failed test of the suites with the head of its
# output and ctest's count, from the JUnit file.
{
  echo "=== the VM test failed; the end of its log:"
  tail -n 30 "$log"
  echo "=== its failed tests and checks:"
  if [[ -f $junit ]]; then
    scripts/junit.py failures "$junit"
  fi
  grep -E '^RESULT [^ ]+ FAIL' "$log" || true
} >&2
exit 1
