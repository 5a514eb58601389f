#!/usr/bin/env bash
# Tests the i386 build on a real 32-bit Linux: Debian 12's i386 kernel under
# qemu, emulated without KVM. Inside the VM, tests/vm/check.sh runs the
# GoogleTest and JUnit suites at the real date, then sets the clock past 2038
# and past 2100 by hand and checks the program and both libraries there.
#
# The Debian root is made once with debootstrap and kept under build/vm, under
# a name derived from its recipe, so that changing the recipe makes a new one.
# Every run copies the project's files into a fresh image of that root, at the
# same absolute paths as here (the test binaries have their paths built in).
# Needs debootstrap and qemu-system-x86; builds the i386 preset if needed.
# Runs itself again through sudo when not started as root (debootstrap and
# chroot need it).
set -euo pipefail
cd "$(dirname "$0")/.."

if [[ $(id -u) -ne 0 ]]; then
  exec sudo -- "$0" "$@"
fi

build=$PWD/build/i386
cache=$PWD/build/vm
junit=/usr/share/java/junit-platform-console-standalone.jar
timeout_seconds=1200

# The VM runs the test binaries through ctest (from cmake) and tries its
# real-time clock with hwclock (from util-linux-extra).
suite=bookworm
mirror=http://deb.debian.org/debian
packages=linux-image-686-pae,openjdk-17-jre-headless,cmake,util-linux-extra
initramfs_modules=(virtio_pci virtio_blk ext4)
recipe=$(printf '%s\n' "$suite" "$mirror" "$packages" "${initramfs_modules[*]}" | sha256sum)
root=$cache/root-${recipe:0:12}

if [[ ! -f $build/build.ninja ]]; then
  cmake --preset i386
fi
cmake --build --preset i386

mkdir -p "$cache"

# The initramfs holds only what finds the root disk, so that it stays small
# and quick to unpack under emulation.
make_root() {
  local new=$root.new
  rm -rf "$new"
  debootstrap --arch=i386 --variant=minbase --include="$packages" "$suite" "$new" "$mirror"
  printf "%s\n" "${initramfs_modules[@]}" >>"$new/etc/initramfs-tools/modules"
  sed -i 's/^MODULES=.*/MODULES=list/' "$new/etc/initramfs-tools/initramfs.conf"
  chroot "$new" update-initramfs -u
  rm -rf "$new"/var/cache/apt/archives/*.deb "$new"/var/lib/apt/lists/*
  mv "$new" "$root"
}

if [[ ! -d $root ]]; then
  echo "=== making the i386 Debian root (once)"
  find "$cache" -maxdepth 1 -name 'root-*' -exec rm -rf {} +
  make_root
fi

# The probe that the VM drives: a JVM that answers getTime readings, exec
# statuses and more, one line a command.
probe=$cache/probe
jars=$build/microclock/microclock.jar:$build/shellrun/shellrun.jar
rm -rf "$probe"
javac --release 17 -Xlint:all -Werror -encoding UTF-8 -cp "$jars" -d "$probe" tests/vm/Probe.java

# What the VM needs, copied to the same absolute paths: the i386 build tree,
# which holds the program, the libraries, the jars, the test binaries and
# ctest's view of them (CMake's own files and ctest's logs left out); JUnit;
# and the probe.
vm_files=("$build" "$junit" "$probe")
vm_excluded=(CMakeFiles Testing)

# The image is made afresh each run from hard links to the cached root, so
# that nothing of an earlier run's files survives in it.
stage=$cache/stage
image=$cache/rootfs.img
rm -rf "$stage"
cp -al "$root" "$stage"
tar -C / -c "${vm_excluded[@]/#/--exclude=}" "${vm_files[@]#/}" | tar -C "$stage" -x
mkdir -p "$stage$build/Testing" "$stage/vm"
cp tests/vm/check.sh "$stage/vm/check.sh"
printf 'build=%q\nclass_path=%q\nlibrary_path=%q\n' \
  "$build" "$probe:$jars" "$build/microclock:$build/shellrun" >"$stage/vm/settings"
rm -f "$image"
mkfs.ext4 -q -F -L root -d "$stage" "$image" "$(($(du -sm "$stage" | cut -f1) * 5 / 4 + 256))M"
rm -rf "$stage"

kernel=$(ls "$root"/boot/vmlinuz-*)
initrd=$(ls "$root"/boot/initrd.img-*)
log=$cache/console.log
# One host thread runs all four virtual CPUs: with a thread each
# (thread=multi), the i386 JVM often crashed or hung in the JUnit suites.
echo "=== booting the i386 VM (log: $log)"
start=$SECONDS
status=0
timeout --foreground "$timeout_seconds" qemu-system-i386 -accel tcg,thread=single -smp 4 -m 2048 \
  -display none -vga none -nic none -monitor none -serial "file:$log" -no-reboot \
  -kernel "$kernel" -initrd "$initrd" \
  -drive "file=$image,format=raw,if=virtio,readonly=on" -rtc base=utc \
  -append "console=ttyS0 root=/dev/vda ro quiet panic=-1 init=/vm/check.sh" || status=$?
sed -i 's/\r$//' "$log"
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
