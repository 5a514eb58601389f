# shellcheck shell=bash
# The Debian roots that the tests of other architectures run in, made with
# scripts/debian-root.sh and kept in its cache folder. Source that and
# scripts/architectures.sh first. Needs qemu-user-static, with the formats
# of the emulated architectures enabled (scripts/install-prerequisites.sh).
#
# Each emulated architecture (one whose programs run here under qemu-user)
# has one root, made once under emulation and shared by the tests that need
# one: scripts/test-emulated.sh runs its JUnit suites in its Java runtime,
# and tests/check_packages.sh gives its tarball to autopkgtest as the
# testbed. A Java runtime installed under qemu-user is the dearest step of
# all the tests, so it is taken once an architecture. The VMs of
# scripts/test-vm.sh boot images of their own, made by debvm-create from the
# same recipes with the VM's kernel and init added, and kept in the same
# cache. What a root holds for an architecture comes from its row of
# cmake/architectures.tsv: the architectures that join its testbed, and its
# VM's kernel.
#
#   test_jdk                the OpenJDK version the roots hold
#   cross_root              prints the folder of the amd64 root that
#                           cross-builds for the emulated architectures:
#                           Debian's cross compilers, CMake, Ninja,
#                           GoogleTest, an amd64 JDK, JUnit, groff and
#                           qemu-user-static, and each emulated
#                           architecture's coreutils' stdbuf library beside
#                           its cross C library
#   emulated_root [--tarball] ARCH
#                           prints the folder (or the tarball) of the ARCH
#                           root: the release's JDK, JUnit and what
#                           autopkgtest's tests depend on
#                           (debian/tests/control), with the Java runtime of
#                           each architecture that joins its testbed beside
#                           its own
#   vm_image ARCH [SUITE]   prints the ext4 image that the VM of ARCH boots
#                           (make_root --vm-image): for an emulated one the
#                           packages of emulated_root ARCH, otherwise the
#                           Java runtime, and CMake, hwclock, the VM's kernel
#                           and the init of vm_init_hook; of another release
#                           SUITE (one of vm_userlands), that release with
#                           its newest Java runtime of
#                           proof_openjdk_versions, hwclock and the same
#                           kernel and init, where only the clock checks run
#   vm_userlands            the releases whose userland a VM boots besides
#                           this machine's own: Debian 11 (bullseye), whose
#                           glibc (2.31) predates the 64-bit time functions
#                           of 32-bit systems (2.34)
#   jvm_root SUITE ARCH     prints the folder of the root of the Debian
#                           release SUITE whose JVMs run the bundled jars
#                           (scripts/test-jvms.sh): the Java runtime of each
#                           of proof_openjdk_versions SUITE for ARCH and for
#                           each architecture that joins ARCH's testbed

test_jdk() {
  local jdk
  read -r jdk _ < <(openjdk_versions "$(host_suite)") || return
  echo "$jdk"
}

cross_root() {
  local jdk emulated arch hooks=()
  jdk=$(test_jdk) || return
  mapfile -t emulated < <(emulated_architectures)
  for arch in "${emulated[@]}"; do
    hooks+=(--hook "$(stdbuf_hook "$arch")") || return
  done
  make_root --foreign "${emulated[*]}" "${hooks[@]}" cross amd64 "${emulated[@]/#/crossbuild-essential-}" cmake \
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

# The kernel package of ARCH's VM, the release it comes from, and the
# modules that find the VM's root disk.
vm_boot() {
  local arch=$1 suite modules
  suite=$(architecture_field "$arch" vm-kernel-release) || return
  [[ $suite != host ]] || suite=$(host_suite)
  modules=$(architecture_field "$arch" vm-modules) || return
  echo "$(architecture_field "$arch" vm-kernel)" "$suite" "${modules//,/ }"
}

# The make_root hooks that give a root of ARCH of release SUITE (this
# machine's by default), holding initramfs-tools, the VM's kernel and an
# initramfs with only what finds the root disk, so that it stays small and
# quick to make and unpack under emulation. A kernel of another release than
# the root's is installed with that release's sources kept for the install
# only; its dependencies (kmod, linux-base, initramfs-tools) are met by the
# root's own release.
vm_boot_hooks() {
  local arch=$1 root_suite=${2-} kernel suite modules install
  [[ -n $root_suite ]] || root_suite=$(host_suite) || return
  read -r kernel suite modules < <(vm_boot "$arch") || return
  install="chroot \"\$1\" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends"
  printf '%s\n' --hook "printf '%s\\n' $modules >>\"\$1/etc/initramfs-tools/modules\"" \
    --hook "sed -i 's/^MODULES=.*/MODULES=list/' \"\$1/etc/initramfs-tools/initramfs.conf\""
  if [[ $suite == "$root_suite" ]]; then
    printf '%s\n' --hook "$install $kernel"
  else
    local list=/etc/apt/sources.list.d/kernel.list
    printf '%s\n' --hook "printf '%s\\n' $(apt_sources "$suite" | sed "s/.*/'&'/" | paste -sd ' ') >\"\$1$list\"" \
      --hook "chroot \"\$1\" apt-get update -q && $install $kernel/$suite" \
      --hook "rm \"\$1$list\" && chroot \"\$1\" apt-get update -q"
  fi
}

# The make_root hook that gives a VM's image its init: it mounts the folder
# that scripts/test-vm.sh shares with the VM (9p, tag vm) on /vm and hands
# over to the check script there. Should that fail, the kernel's panic at
# the init's end powers the VM off at once (debvm-run boots with -no-reboot
# given).
vm_init_hook() {
  local lines=('#!/bin/sh' 'PATH=/usr/sbin:/usr/bin:/sbin:/bin'
    'mount -t proc proc /proc && echo -1 >/proc/sys/kernel/panic'
    'modprobe 9pnet_virtio && mount -t 9p -o trans=virtio,version=9p2000.L,msize=262144 vm /vm'
    'exec /vm/check.sh')
  local write
  write="printf '%s\\n' $(printf "'%s' " "${lines[@]}")>\"\$1/sbin/init\""
  printf '%s\n' --hook "mkdir -p \"\$1/vm\" && $write && chmod 755 \"\$1/sbin/init\""
}

# make_root's --foreign option for the architectures that join ARCH's
# testbed, a word a line, or nothing where none does.
testbed_foreign() { # ARCH
  local companions
  companions=$(testbed_companions "$1" | paste -sd ' ')
  [[ -z $companions ]] || printf '%s\n' --foreign "$companions"
}

# The Java runtimes of OpenJDK VERSION of the architectures that join ARCH's
# testbed, one a line.
testbed_runtimes() { # ARCH VERSION
  local arch
  for arch in $(testbed_companions "$1"); do
    echo "openjdk-$2-jre-headless:$arch"
  done
}

emulated_root() {
  local format=()
  [[ $1 != --tarball ]] || { format=(--tarball) && shift; }
  local arch=$1 jdk foreign runtimes
  jdk=$(test_jdk) || return
  mapfile -t foreign < <(testbed_foreign "$arch")
  mapfile -t runtimes < <(testbed_runtimes "$arch" "$jdk")
  make_root --keep-tarball "${format[@]}" "${foreign[@]}" "test-$arch" "$arch" \
    openjdk-"$jdk"-jdk-headless default-jdk-headless "${runtimes[@]}" junit5
}

vm_userlands() {
  echo bullseye
}

vm_image() {
  local arch=$1 suite=${2-} jdk hooks init versions foreign=() runtimes=()
  mapfile -t init < <(vm_init_hook)
  if [[ -n $suite ]]; then
    # hwclock is in util-linux there.
    [[ " $(vm_userlands) " == *" $suite "* ]] ||
      { echo "no VM userland of Debian release $suite: $(vm_userlands) only" >&2 && return 1; }
    read -r -a versions < <(proof_openjdk_versions "$suite") || return
    mapfile -t hooks < <(vm_boot_hooks "$arch" "$suite") || return
    ((${#hooks[@]})) || return
    make_root --vm-image --suite "$suite" "${hooks[@]}" "${init[@]}" "vm-$suite-$arch" "$arch" \
      openjdk-"${versions[-1]}"-jre-headless util-linux initramfs-tools
    return
  fi
  jdk=$(test_jdk) || return
  mapfile -t hooks < <(vm_boot_hooks "$arch") || return
  ((${#hooks[@]})) || return
  if [[ $(architecture_field "$arch" binfmt) == - ]]; then
    runtimes=(openjdk-"$jdk"-jre-headless)
  else
    mapfile -t foreign < <(testbed_foreign "$arch")
    mapfile -t runtimes < <(testbed_runtimes "$arch" "$jdk")
    runtimes+=(openjdk-"$jdk"-jdk-headless default-jdk-headless junit5)
  fi
  make_root --vm-image "${foreign[@]}" "${hooks[@]}" "${init[@]}" "vm-$arch" "$arch" \
    "${runtimes[@]}" cmake util-linux-extra initramfs-tools
}

jvm_root() {
  local suite=$1 arch=$2 versions version runtimes=() foreign
  read -r -a versions < <(proof_openjdk_versions "$suite") || return
  mapfile -t foreign < <(testbed_foreign "$arch")
  for version in "${versions[@]}"; do
    runtimes+=(openjdk-"$version"-jre-headless)
    mapfile -t -O "${#runtimes[@]}" runtimes < <(testbed_runtimes "$arch" "$version")
  done
  make_root --suite "$suite" "${foreign[@]}" "jvm-$suite-$arch" "$arch" "${runtimes[@]}"
}
