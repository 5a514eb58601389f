#!/usr/bin/env bash
# Tests the i386 build on a real 32-bit Linux: Debian 12's i386 kernel under
# qemu, emulated without KVM. Inside the VM, tests/vm/check.sh runs the
# GoogleTest and JUnit suites at the real date, then sets the clock past 2038
# and past 2100 by hand and checks the program and both libraries there.
#
# The VM's userland is an i386 root of this machine's own Debian release, so
# that the programs built here run there with their own libraries. Debian 12
# is the last release with an i386 kernel: on a later release the root takes
# Debian 12's kernel package from this machine's mirror, and the VM runs
# under Debian 12's qemu, from a root of its own. The roots are made once
# with scripts/debian-root.sh and kept in its cache folder; every run copies
# the project's files into a fresh image of the VM's root, at the same
# absolute paths as here (the test binaries have their paths built in). The
# console log is left in build/vm/console.log. Needs debootstrap, mkfs.ext4
# and (on Debian 12) qemu-system-x86; builds the i386 preset if needed, as
# the user who started the script. Runs itself again through sudo when not
# started as root (debootstrap and chroot need it).
set -euo pipefail

# shellcheck source=scripts/debian-root.sh
source "$(dirname "$0")/debian-root.sh"
as_root "$0" "$@"
cd "$(dirname "$0")/.."

build=$PWD/build/i386
cache=$root_cache/vm
junit=/usr/share/java/junit-platform-console-standalone.jar
timeout_seconds=1200

if [[ ! -f $build/build.ninja ]]; then
  as_user cmake --preset i386
fi
as_user cmake --build --preset i386
as_user mkdir -p build/vm
mkdir -p "$cache"

# The initramfs holds only what finds the root disk, so that it stays small
# and quick to unpack under emulation. A release without an i386 kernel takes
# Debian 12's, with that release's sources kept only for the install.
kernel_suite=bookworm
initramfs_modules=(virtio_pci virtio_blk ext4)
set_up_boot() {
  local root=$1
  if [[ $(host_suite) != "$kernel_suite" ]]; then
    apt_sources "$kernel_suite" >"$root/etc/apt/sources.list.d/kernel.list"
    in_root "$root" apt-get update -q
    in_root "$root" apt-get install -y -q --no-install-recommends linux-image-686-pae/"$kernel_suite"
    rm "$root/etc/apt/sources.list.d/kernel.list"
    in_root "$root" apt-get update -q
  else
    in_root "$root" apt-get install -y -q --no-install-recommends linux-image-686-pae
  fi
  printf "%s\n" "${initramfs_modules[@]}" >>"$root/etc/initramfs-tools/modules"
  sed -i 's/^MODULES=.*/MODULES=list/' "$root/etc/initramfs-tools/initramfs.conf"
  in_root "$root" update-initramfs -u
  rm -rf "$root"/var/lib/apt/lists/*
}

# The VM runs the test binaries through ctest (from cmake) and tries its
# real-time clock with hwclock (from util-linux-extra).
read -r jdk _ < <(openjdk_versions "$(host_suite)")
root=$(make_root --setup set_up_boot vm-i386 i386 openjdk-"$jdk"-jre-headless cmake util-linux-extra)

# The probe that the VM drives: a JVM that answers getTime readings, exec
# statuses and more, one line a command.
run=$(mktemp -d "$cache/run.XXXXXX")
log=build/vm/console.log
trap 'unmount_roots; rm -rf --one-file-system "$run"; hand_back "$log"' EXIT
probe=$run/probe
jars=$build/microclock/microclock.jar:$build/shellrun/shellrun.jar
javac --release 17 -Xlint:all -Werror -encoding UTF-8 -cp "$jars" -d "$probe" tests/vm/Probe.java

# What the VM needs, copied to the same absolute paths: the i386 build tree,
# which holds the program, the libraries, the jars, the test binaries and
# ctest's view of them (CMake's own files and ctest's logs left out); JUnit,
# whose jar may be a link to a file with its version in the name; and the
# probe.
vm_files=("$build" "$junit" "$(realpath "$junit")" "$probe")
vm_excluded=(CMakeFiles Testing)

# The image is made afresh each run from hard links to the cached root, so
# that nothing of an earlier run's files survives in it.
stage=$run/stage
image=$run/rootfs.img
cp -al "$root" "$stage"
tar -C / -c "${vm_excluded[@]/#/--exclude=}" "${vm_files[@]#/}" | tar -C "$stage" -x
mkdir -p "$stage$build/Testing" "$stage/vm"
cp tests/vm/check.sh scripts/find-jdks.sh "$stage/vm/"
printf 'build=%q\nclass_path=%q\nlibrary_path=%q\n' \
  "$build" "$probe:$jars" "$build/microclock:$build/shellrun" >"$stage/vm/settings"
mkfs.ext4 -q -F -L root -d "$stage" "$image" "$(($(du -sm "$stage" | cut -f1) * 5 / 4 + 256))M"
rm -rf "$stage"

cp "$root"/boot/vmlinuz-* "$run/kernel"
cp "$root"/boot/initrd.img-* "$run/initrd"

# Debian 13's qemu (10.0) emulates the i386 JVM wrongly: the JUnit suites
# crash in malloc in nearly every run, whatever the CPU model, the number of
# virtual CPUs, the memory size, the machine type or the firmware, where
# Debian 12's qemu (7.2) runs the same image through. So a release other
# than Debian 12 runs the VM under Debian 12's qemu as well as its kernel,
# from a root of its own, with the run's folder bound in as /vm-run.
qemu=(qemu-system-i386)
files=$run
if [[ $(host_suite) != "$kernel_suite" ]]; then
  qemu_root=$(make_root --suite "$kernel_suite" vm-qemu "$(dpkg --print-architecture)" qemu-system-x86)
  root_mount "$qemu_root" /proc -t proc proc
  root_mount "$qemu_root" /vm-run --bind "$run"
  qemu=(chroot "$qemu_root" qemu-system-i386)
  files=/vm-run
fi

# One host thread runs all four virtual CPUs: with a thread each
# (thread=multi), the i386 JVM often crashed or hung in the JUnit suites.
echo "=== booting the i386 VM (log: $log)"
start=$SECONDS
status=0
: >"$run/console.log"
timeout --foreground "$timeout_seconds" "${qemu[@]}" -accel tcg,thread=single -smp 4 -m 2048 \
  -display none -vga none -nic none -monitor none -serial "file:$files/console.log" -no-reboot \
  -kernel "$files/kernel" -initrd "$files/initrd" \
  -drive "file=$files/rootfs.img,format=raw,if=virtio,readonly=on" -rtc base=utc \
  -append "console=ttyS0 root=/dev/vda ro quiet panic=-1 init=/vm/check.sh" || status=$?
sed 's/\r$//' "$run/console.log" >"$log"
echo "=== the VM ran $((SECONDS - start)) s"

grep -E '^(RESULT|INFO|VM-RESULT) ' "$log" || true
if ((status == 124)); then
  echo "the VM timed out after $timeout_seconds s" >&2
elif grep -qx 'VM-RESULT PASS' "$log" && ! grep -q '^RESULT [^ ]* FAIL' "$log"; then
  exit 0
fi
echo "=== the VM test failed; the end of its log:" >&2
tail -n 60 "$log" >&2
exit 1
