# shellcheck shell=bash
# The Debian roots that the tests of other architectures run in, made with
# scripts/debian-root.sh and kept in its cache folder. Source that and
# scripts/architectures.sh first. Needs qemu-user-static, with the formats
# of the emulated architectures enabled (scripts/install-prerequisites.sh).
#
# Each emulated architecture (one whose programs run here under qemu-user)
# has one root, made once under emulation and shared by every test that
# needs one: scripts/test-emulated.sh runs its JUnit suites in its Java
# runtime, tests/check_packages.sh gives its tarball to autopkgtest as the
# testbed, and scripts/test-vm.sh boots its kernel with it as the VM's
# userland. A Java runtime installed under qemu-user is the dearest step of
# all the tests, so it is taken once an architecture. What a root holds for
# an architecture comes from its row of cmake/architectures.tsv: the
# architectures that join its testbed, and its VM's kernel.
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
#                           root: the release's JDK, JUnit, what
#                           autopkgtest's tests depend on
#                           (debian/tests/control), CMake and hwclock for the
#                           VM, and the VM's kernel, with the Java runtime of
#                           each architecture that joins its testbed beside
#                           its own
#   vm_root ARCH [SUITE]    prints the folder of the root the VM of ARCH
#                           boots: emulated_root ARCH for an emulated one,
#                           otherwise a root of its own with the Java
#                           runtime, CMake, hwclock and the kernel; of
#                           another release SUITE (one of vm_userlands), a
#                           root of that release with its newest Java
#                           runtime of proof_openjdk_versions, hwclock and
#                           the same kernel, where only the clock checks run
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

emulated_root() {
  local format=()
  [[ $1 != --tarball ]] || { format=(--tarball) && shift; }
  local arch=$1 jdk hooks companions=() runtimes=() foreign=()
  jdk=$(test_jdk) || return
  mapfile -t hooks < <(vm_boot_hooks "$arch") || return
  ((${#hooks[@]})) || return
  mapfile -t companions < <(testbed_companions "$arch")
  if ((${#companions[@]})); then
    foreign=(--foreign "${companions[*]}")
    runtimes=("${companions[@]/#/openjdk-"$jdk"-jre-headless:}")
  fi
  make_root --keep-tarball "${format[@]}" "${foreign[@]}" "${hooks[@]}" "test-$arch" "$arch" \
    openjdk-"$jdk"-jdk-headless default-jdk-headless "${runtimes[@]}" \
    junit5 cmake util-linux-extra initramfs-tools
}

vm_userlands() {
  echo bullseye
}

vm_root() {
  local arch=$1 suite=${2-} jdk hooks
  if [[ -n $suite ]]; then
    vm_userland_root "$arch" "$suite"
    return
  fi
  if [[ $(architecture_field "$arch" binfmt) != - ]]; then
    emulated_root "$arch"
    return
  fi
  jdk=$(test_jdk) || return
  mapfile -t hooks < <(vm_boot_hooks "$arch") || return
  ((${#hooks[@]})) || return
  make_root "${hooks[@]}" "vm-$arch" "$arch" openjdk-"$jdk"-jre-headless cmake util-linux-extra initramfs-tools
}

# The VM's root of ARCH of another release SUITE: its newest Java runtime,
# and hwclock, which util-linux holds there.
vm_userland_root() {
  local arch=$1 suite=$2 versions hooks
  [[ " $(vm_userlands) " == *" $suite "* ]] ||
    { echo "no VM userland of Debian release $suite: $(vm_userlands) only" >&2 && return 1; }
  read -r -a versions < <(proof_openjdk_versions "$suite") || return
  mapfile -t hooks < <(vm_boot_hooks "$arch" "$suite") || return
  ((${#hooks[@]})) || return
  make_root --suite "$suite" "${hooks[@]}" "vm-$suite-$arch" "$arch" \
    openjdk-"${versions[-1]}"-jre-headless util-linux initramfs-tools
}

jvm_root() {
  local suite=$1 arch=$2 versions version companions runtimes=() foreign=()
  read -r -a versions < <(proof_openjdk_versions "$suite") || return
  mapfile -t companions < <(testbed_companions "$arch")
  ((${#companions[@]} == 0)) || foreign=(--foreign "${companions[*]}")
  for version in "${versions[@]}"; do
    runtimes+=(openjdk-"$version"-jre-headless "${companions[@]/#/openjdk-"$version"-jre-headless:}")
  done
  make_root --suite "$suite" "${foreign[@]}" "jvm-$suite-$arch" "$arch" "${runtimes[@]}"
}
