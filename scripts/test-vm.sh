#!/usr/bin/env bash
# Tests a build on a real Linux kernel of its own architecture under qemu,
# emulated without KVM, as the vm- columns of its row of
# cmake/architectures.tsv say: i386 on Debian 12's i386 kernel, armhf on
# Debian's armmp-lpae kernel, arm64 on Debian's arm64 kernel, each with its
# qemu-system program, machine and CPU. Inside the VM, tests/vm/check.sh runs the
# GoogleTest and JUnit suites at the real date (unless given --clocks), then
# sets the clock to 1970, past 2038, past 2100 and to 2106 by hand and checks
# the program, both libraries and the packaged binaries there; linelengths
# must give the bytes that the x86-64 build (build/default) gives here.
#
#   scripts/test-vm.sh [--clocks] [--userland SUITE] ARCH
#                             ARCH: one with a VM (i386, armhf or arm64)
#
# The VM's userland is a root of ARCH of this machine's own Debian release, so
# that the programs built here run there with their own libraries; for an
# emulated architecture it is the root that scripts/test-emulated.sh and the
# package tests use too (see scripts/test-roots.sh). --userland boots a root
# of an older release SUITE (vm_userlands of scripts/test-roots.sh) with the
# same kernel instead: the build's programs need this machine's glibc, so
# only the clock checks of the libraries run there, with the shell's clock
# read and set by the build's static vm_clock, as that release's date keeps
# a 32-bit time_t, and once more through its static enosys_clock64, as on a
# kernel without the 64-bit clock_gettime call; the build of ARCH must make
# both (tests/CMakeLists.txt). Debian 12 is the last release with an i386
# kernel:
# on a later release the i386 root takes Debian 12's kernel package from this
# machine's mirror, and the VM runs under Debian 12's qemu, from a root of its
# own. The roots are made once with scripts/debian-root.sh and kept in its
# cache folder; every run copies the project's files into a fresh image of the
# VM's root, at the same absolute paths as here (the test binaries have their
# paths built in), with the packages of ARCH from build/packages installed
# when they are there. The console log is left in build/vm/console-ARCH.log,
# and the time of each part in build/vm/times-ARCH (ARCH-SUITE with
# --userland). Needs mkfs.ext4,
# the row's qemu-system program, and for an emulated architecture
# qemu-user-static; builds the preset of a native one and the x86-64 one if
# needed; the emulated build trees come from scripts/test-emulated.sh. Runs as the user who started it, with that user's
# subordinate ids (see scripts/debian-root.sh).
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
# The VM's facts are the vm- columns of the architecture's row; the kernel
# and the modules that find the root disk come with the root (see
# scripts/test-roots.sh).
vm_field() { architecture_field "$arch" "vm-$1"; }
qemu=("$(vm_field emulator)" -accel "tcg,thread=$(vm_field threads)" -smp 4)
[[ $(vm_field machine) == - ]] || qemu+=(-M "$(vm_field machine)")
[[ $(vm_field cpu) == - ]] || qemu+=(-cpu "$(vm_field cpu)")
case $(vm_field disk) in
  pci) disk=(-drive "if=virtio,format=raw,readonly=on,file=") ;;
  mmio) disk=(-device "virtio-blk-device,drive=root" -drive "if=none,id=root,format=raw,readonly=on,file=") ;;
  *) echo "scripts/test-vm.sh: vm-disk of $arch is neither pci nor mmio" >&2 && exit 2 ;;
esac
console=$(vm_field console) machine=$(architecture_field "$arch" uname)
jvm_arch=$(architecture_field "$arch" vm-os-arch)
qemu_suite=$(vm_field emulator-release)
[[ $qemu_suite != host ]] || qemu_suite=$(host_suite)

build=$PWD/build/$arch
cache=$root_cache/vm
junit=/usr/share/java/junit-platform-console-standalone.jar
timeout_seconds=1800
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

echo "=== the root"
step=$SECONDS
binfmt=$(architecture_field "$arch" binfmt)
[[ $binfmt == - ]] || require_emulation "$binfmt"
root=$(vm_root "$arch" "$userland")
part_done root "$step"

echo "=== the builds"
step=$SECONDS
if [[ $binfmt == - ]]; then
  preset=$(architecture_field "$arch" preset)
  [[ -f $build/build.ninja ]] || cmake --preset "$preset"
  cmake --build --preset "$preset"
elif [[ ! -f $build/build.ninja ]]; then
  echo "no $arch build in $build: scripts/test-emulated.sh makes it" >&2
  exit 1
fi
[[ -f build/default/build.ninja ]] || cmake --preset default
cmake --build --preset default --target linelengths
if [[ -n $userland ]]; then
  for tool in "$clock" "$enosys"; do
    [[ -x $tool ]] || { echo "the $arch build has no $tool for the VM's older userland" >&2 && exit 1; }
  done
fi
part_done builds "$step"

# The probe that the VM drives: a JVM that answers getTime readings, exec
# statuses and more, one line a command.
run=$(mktemp -d "$cache/run.XXXXXX")
trap 'in_namespace rm -rf --one-file-system "$run"' EXIT
echo "=== the image"
step=$SECONDS
probe=$run/probe
jars=$build/microclock/microclock.jar:$build/shellrun/shellrun.jar
javac @java/javac.args -cp "$jars" -d "$probe" tests/vm/Probe.java

# What the VM needs, copied to the same absolute paths: the build tree, which
# holds the program, the libraries, the jars, the test binaries and ctest's
# view of them (CMake's own files and ctest's logs left out); JUnit, whose
# jar may be a link to a file with its version in the name; and the probe.
vm_files=("$build" "$junit" "$(realpath "$junit")" "$probe")
vm_excluded=(CMakeFiles Testing tests/gtest-results)

# The files the run adds to the root are gathered in a folder of their own,
# then laid over hard links to the cached root, so that nothing of an
# earlier run's files survives in the image.
stage=$run/added
mkdir "$stage"
tar -C / -c "${vm_excluded[@]/#/--exclude=}" "${vm_files[@]#/}" | tar -C "$stage" -x
mkdir -p "$stage$build/Testing" "$stage$build/tests/gtest-results" "$stage/vm"
cp tests/vm/check.sh scripts/find-jdks.sh "$stage/vm/"

# The emulated build trees run their test programs through qemu-user and
# their Java runtimes through chroot into the emulated root (see
# scripts/test-emulated.sh); in the VM both run as they are.
if [[ $binfmt != - ]]; then
  emulator=$(sed -n 's/^emulator=//p' "$build/build-facts")
  if [[ -n $emulator ]]; then
    mkdir -p "$stage${emulator%/*}"
    printf '#!/bin/sh\nexec "$@"\n' >"$stage$emulator"
    chmod 755 "$stage$emulator"
  fi
  java_root=$(sed -n 's/^java-root=//p' "$build/build-facts")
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
tests/vm/check.sh --expected "$PWD/build/default/linelengths/linelengths" "$stage/vm/expected"

printf 'arch=%q\nmachine=%q\njvm_arch=%q\nbuild=%q\nclass_path=%q\nlibrary_path=%q\nsuites=%q\n' \
  "$arch" "$machine" "$jvm_arch" "$build" "$probe:$jars" "$build/microclock:$build/shellrun" "$suites" \
  >"$stage/vm/settings"
printf 'run_programs=%q\nclock=%q\nenosys=%q\n' "$run_programs" "$clock" "$enosys" >>"$stage/vm/settings"
if ((packaged > 0)); then
  packaged_library=$(find "$stage/usr/lib" -path '*/jni/libmicroclock.so' -printf '%h\n' | head -n 1)
  printf 'packaged_class_path=%q\npackaged_library_path=%q\n' \
    "$probe:/usr/share/java/microclock.jar:/usr/share/java/shellrun.jar" "${packaged_library#"$stage"}" \
    >>"$stage/vm/settings"
fi
# In the user namespace the root's files have their owners, which the image
# keeps; the added files are root's there. --remove-destination keeps a file
# of the run from writing through a hard link into the cached root.
# shellcheck disable=SC2016 # expanded by the inner shell
in_namespace sh -c 'set -e
  cp -al "$1" "$2/image"
  rm -rf "$2"/image/var/lib/apt/lists/*
  cp -a --remove-destination "$2/added/." "$2/image/"
  mkfs.ext4 -q -F -L root -d "$2/image" "$2/rootfs.img" "$(($(du -sm "$2/image" | cut -f1) * 5 / 4 + 256))M"
  rm -rf "$2/image" "$2/added"' image "$root" "$run"

cp "$root"/boot/vmlinuz-* "$run/kernel"
cp "$root"/boot/initrd.img-* "$run/initrd"
part_done image "$step"

# A VM whose qemu comes from another release than this machine's runs under
# that qemu, from a root of its own, with the run's folder bound in as
# /vm-run: Debian 13's qemu (10.0) emulates the i386 JVM wrongly (the JUnit
# suites crash in malloc in nearly every run, whatever the CPU model, the
# number of virtual CPUs, the memory size, the machine type or the
# firmware), where Debian 12's qemu (7.2) runs the same image through.
# timeout sends its signal to qemu's whole process group.
qemu=(timeout --foreground "$timeout_seconds" "${qemu[@]}")
files=$run
if [[ $(host_suite) != "$qemu_suite" ]]; then
  qemu_root=$(make_root --suite "$qemu_suite" vm-emulator "$(dpkg --print-architecture)" \
    "$(vm_field emulator-package)")
  qemu=(in_root --bind "$run" /vm-run "$qemu_root" "${qemu[@]}")
  files=/vm-run
fi
disk[-1]+=$files/rootfs.img

echo "=== booting the $vm VM (log: $log)"
step=$SECONDS
status=0
: >"$run/console.log"
"${qemu[@]}" -m 2048 \
  -display none -vga none -nic none -monitor none -serial "file:$files/console.log" -no-reboot \
  -kernel "$files/kernel" -initrd "$files/initrd" "${disk[@]}" -rtc base=utc \
  -append "console=$console root=/dev/vda ro quiet panic=-1 init=/vm/check.sh" || status=$?
sed 's/\r$//' "$run/console.log" >"$log"
part_done vm "$step"
# The parts the VM timed itself.
sed -n 's/^TIME //p' "$log" | tee -a "$times"
part_done all "$started"

grep -E '^(RESULT|INFO|VM-RESULT) ' "$log" || true
# The JUnit file of the VM's ctest, which the VM printed compressed.
junit=build/vm/ctest-$vm.xml
rm -f "$junit"
sed -n '/^JUNIT-BEGIN$/,/^JUNIT-END$/{/^JUNIT-/d;p}' "$log" | base64 -d 2>/dev/null | gunzip >"$junit" 2>/dev/null ||
  rm -f "$junit"
if ((status == 124)); then
  echo "the VM timed out after $timeout_seconds s" >&2
elif grep -qx 'VM-RESULT PASS' "$log" && ! grep -q '^RESULT [^ ]* FAIL' "$log"; then
  exit 0
fi
# What failed comes last, for a reader who sees only the end of the output:
# each failed check, and each failed test of the suites with the head of its
# output and ctest's count, from the JUnit file.
{
  echo "=== the VM test failed; the end of its log:"
  sed '/^JUNIT-BEGIN$/,/^JUNIT-END$/d' "$log" | tail -n 30
  echo "=== its failed tests and checks:"
  if [[ -f $junit ]]; then
    python3 - "$junit" <<'EOF'
import sys
import xml.etree.ElementTree as ElementTree

suite = ElementTree.parse(sys.argv[1]).getroot()
for case in suite.iter("testcase"):
    if case.get("status") == "fail":
        print("--- " + case.get("name"))
        output = case.findtext("system-out") or ""
        print("\n".join(output.splitlines()[:40]))
print(f"ctest: {suite.get('failures')} of {suite.get('tests')} tests failed, {suite.get('skipped')} skipped")
EOF
  fi
  grep -E '^RESULT [^ ]+ FAIL' "$log" || true
} >&2
exit 1
