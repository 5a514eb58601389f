# shellcheck shell=bash
# The Debian roots that the tests of other architectures run in, made with
# scripts/debian-root.sh and kept in its cache folder. Source that and
# scripts/architectures.sh first. Needs qemu-user-static, with the formats
# of the emulated architectures enabled (scripts/install-prerequisites.sh).
#
# Each ARM architecture has one root, made once under emulation and shared by
# every test that needs one: scripts/test-arm.sh runs its JUnit suites in its
# Java runtime, tests/check_packages.sh gives a tarball of it to autopkgtest
# as the testbed, and scripts/test-vm.sh boots its kernel with it as the VM's
# userland. A Java runtime installed under qemu-user is the dearest step of
# all the tests, so it is taken once an architecture.
#
#   arm_architectures       the architectures whose programs run here under
#                           qemu-user, one a line
#   test_jdk                the OpenJDK version the roots hold
#   cross_root              prints the folder of the amd64 root that
#                           cross-builds for the ARM architectures: Debian's
#                           cross compilers, CMake, Ninja, GoogleTest, an
#                           amd64 JDK, JUnit, groff and qemu-user-static, and
#                           each ARM coreutils' stdbuf library beside its
#                           cross C library
#   arm_root ARCH           prints the folder of the ARCH root: the release's
#                           JDK, JUnit, what autopkgtest's tests of ARM depend
#                           on (debian/tests/control), CMake and hwclock for
#                           the VM, and the VM's kernel; the arm64 one has the
#                           armhf Java runtime beside its own
#   arm_testbed ARCH        prints the tarball that root is unpacked from
#   vm_root ARCH            prints the folder of the root the VM of ARCH
#                           boots: arm_root ARCH for ARM, otherwise a root of
#                           its own with the Java runtime, CMake, hwclock and
#                           the kernel

arm_architectures() {
  local arch
  for arch in $(architectures); do
    [[ $(architecture_field "$arch" binfmt) == - ]] || echo "$arch"
  done
}

test_jdk() {
  local jdk
  read -r jdk _ < <(openjdk_versions "$(host_suite)") || return
  echo "$jdk"
}

cross_root() {
  local jdk arm arch hooks=()
  jdk=$(test_jdk) || return
  mapfile -t arm < <(arm_architectures)
  for arch in "${arm[@]}"; do
    hooks+=(--hook "$(stdbuf_hook "$arch")") || return
  done
  make_root --foreign "${arm[*]}" "${hooks[@]}" cross-arm amd64 "${arm[@]/#/crossbuild-essential-}" cmake \
    ninja-build googletest openjdk-"$jdk"-jdk-headless junit5 groff-base qemu-user-static
}

# The make_root hook that puts the library that stdbuf preloads, from ARCH's
# coreutils, into the cross C library's folder: qemu-user, given that folder
# as QEMU_LD_PREFIX, looks for every file there first, so an ARCH program
# started through the root's own stdbuf preloads a library of its own
# architecture.
stdbuf_hook() {
  local arch=$1 triplet library=./usr/libexec/coreutils/libstdbuf.so
  triplet=$(architecture_field "$arch" triplet) || return
  # shellcheck disable=SC2016 # $1 is the new root, expanded by mmdebstrap's hook
  printf '%s' 'chroot "$1" sh -c "cd /tmp && apt-get download -q coreutils:'"$arch"'" &&' \
    ' dpkg-deb --fsys-tarfile "$1"/tmp/coreutils_*_'"$arch"'.deb |' \
    ' tar -x -C "$1/usr/'"$triplet"'" '"$library"' && rm "$1"/tmp/coreutils_*_'"$arch"'.deb'
}

# The kernel package of ARCH's VM, the release it comes from (Debian 12 is
# the last release with an i386 kernel, so a later one takes Debian 12's),
# and the modules that find the VM's root disk.
vm_boot() {
  local ext4=(crc16 mbcache jbd2 crc32c_generic ext4)
  case $1 in
    i386) echo linux-image-686-pae bookworm virtio_pci virtio_blk ext4 ;;
    armhf) echo linux-image-armmp-lpae "$(host_suite)" virtio_mmio virtio_blk "${ext4[@]}" ;;
    arm64) echo linux-image-arm64 "$(host_suite)" virtio_mmio virtio_blk "${ext4[@]}" ;;
    *) echo "vm_boot: no VM for $1; i386, armhf and arm64 have one" >&2 && return 1 ;;
  esac
}

# The make_root hooks that give a root of ARCH (holding initramfs-tools) the
# VM's kernel and an initramfs with only what finds the root disk, so that it
# stays small and quick to make and unpack under emulation. A kernel of
# another release than the root's is installed with that release's sources
# kept for the install only.
vm_boot_hooks() {
  local arch=$1 kernel suite modules install
  read -r kernel suite modules < <(vm_boot "$arch") || return
  install="chroot \"\$1\" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends"
  printf '%s\n' --hook "printf '%s\\n' $modules >>\"\$1/etc/initramfs-tools/modules\"" \
    --hook "sed -i 's/^MODULES=.*/MODULES=list/' \"\$1/etc/initramfs-tools/initramfs.conf\""
  if [[ $suite == "$(host_suite)" ]]; then
    printf '%s\n' --hook "$install $kernel"
  else
    local list=/etc/apt/sources.list.d/kernel.list
    printf '%s\n' --hook "printf '%s\\n' $(apt_sources "$suite" | sed "s/.*/'&'/" | paste -sd ' ') >\"\$1$list\"" \
      --hook "chroot \"\$1\" apt-get update -q && $install $kernel/$suite" \
      --hook "rm \"\$1$list\" && chroot \"\$1\" apt-get update -q"
  fi
}

arm_root() {
  local format=()
  [[ $1 != --tarball ]] || { format=(--tarball) && shift; }
  local arch=$1 jdk hooks second=()
  jdk=$(test_jdk) || return
  mapfile -t hooks < <(vm_boot_hooks "$arch") || return
  ((${#hooks[@]})) || return
  [[ $arch != arm64 ]] || second=(--foreign armhf)
  make_root "${format[@]}" "${second[@]}" "${hooks[@]}" "test-$arch" "$arch" \
    openjdk-"$jdk"-jdk-headless default-jdk-headless ${second[0]:+openjdk-"$jdk"-jre-headless:armhf} \
    junit5 cmake util-linux-extra initramfs-tools
}

arm_testbed() {
  arm_root --tarball "$1"
}

vm_root() {
  if [[ $(architecture_field "$1" binfmt) != - ]]; then
    arm_root "$1"
    return
  fi
  local arch=$1 jdk hooks
  jdk=$(test_jdk) || return
  mapfile -t hooks < <(vm_boot_hooks "$arch") || return
  ((${#hooks[@]})) || return
  make_root "${hooks[@]}" "vm-$arch" "$arch" openjdk-"$jdk"-jre-headless cmake util-linux-extra initramfs-tools
}
