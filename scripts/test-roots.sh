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
#                           of jvm_root_versions SUITE for ARCH and for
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
# coreutils, beside ARCH's cross C library (scripts/hooks/stdbuf.sh).
stdbuf_hook() {
  local arch=$1 triplet
  triplet=$(architecture_field "$arch" triplet) || return
  echo "stdbuf $arch $triplet"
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

# The VM's kernel package where a root of ARCH of release SUITE (this
# machine's by default) installs it with its other packages, as its own
# release has it; nothing where it comes from another release.
vm_kernel_package() {
  local arch=$1 root_suite=${2-} kernel suite
  [[ -n $root_suite ]] || root_suite=$(host_suite) || return
  read -r kernel suite _ < <(vm_boot "$arch") || return
  [[ $suite != "$root_suite" ]] || echo "$kernel"
}

# The make_root hooks, as options a line, that give a root of ARCH of
# release SUITE (this machine's by default), which holds initramfs-tools,
# an initramfs with only what finds the root disk
# (scripts/hooks/initramfs-modules.sh), so that it stays small and quick to
# make and unpack under emulation; and where the VM's kernel comes from
# another release than the root's, that kernel, installed from that
# release's sources (scripts/hooks/kernel-release.sh).
vm_boot_hooks() {
  local arch=$1 root_suite=${2-} kernel suite modules sources hooks
  [[ -n $root_suite ]] || root_suite=$(host_suite) || return
  read -r kernel suite modules < <(vm_boot "$arch") || return
  hooks=(--essential-hook "initramfs-modules $modules")
  if [[ $suite != "$root_suite" ]]; then
    mapfile -t sources < <(apt_sources "$suite")
    ((${#sources[@]})) || return
    hooks+=(--hook "kernel-release $kernel $suite$(printf ' %q' "${sources[@]}")")
  fi
  printf '%s\n' "${hooks[@]}"
}

# The make_root hook that gives a VM's image its init
# (scripts/hooks/vm-init.sh): it mounts the folder that scripts/test-vm.sh
# shares with the VM on /vm and hands over to the check script there.
vm_init_hook() {
  printf '%s\n' --hook vm-init
}

# make_root's --foreign option for the architectures that join ARCH's
# testbed and the OTHERs, a word a line, or nothing where there are none.
testbed_foreign() { # ARCH [OTHER...]
  local companions
  companions=$({ testbed_companions "$1" && printf '%s\n' "${@:2}"; } | paste -sd ' ')
  [[ -z $companions ]] || printf '%s\n' --foreign "$companions"
}

# The architecture of ARCH's VM kernel where it is another's (armel's VM
# boots the armhf kernel, which runs either ARM EABI), or nothing.
vm_kernel_architecture() { # ARCH
  local kernel
  kernel=$(architecture_field "$1" vm-kernel) || return
  [[ $kernel != *:* ]] || echo "${kernel##*:}"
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
  local arch=$1 suite=${2-} jdk hooks init kernel kernel_arch versions foreign=() runtimes=()
  mapfile -t init < <(vm_init_hook)
  if [[ -n $suite ]]; then
    # hwclock is in util-linux there.
    [[ " $(vm_userlands) " == *" $suite "* ]] ||
      { echo "no VM userland of Debian release $suite: $(vm_userlands) only" >&2 && return 1; }
    read -r -a versions < <(proof_openjdk_versions "$suite") || return
    mapfile -t hooks < <(vm_boot_hooks "$arch" "$suite") || return
    ((${#hooks[@]})) || return
    kernel=$(vm_kernel_package "$arch" "$suite") || return
    make_root --vm-image --suite "$suite" "${hooks[@]}" "${init[@]}" "vm-$suite-$arch" "$arch" \
      openjdk-"${versions[-1]}"-jre-headless util-linux initramfs-tools ${kernel:+"$kernel"}
    return
  fi
  jdk=$(test_jdk) || return
  mapfile -t hooks < <(vm_boot_hooks "$arch") || return
  ((${#hooks[@]})) || return
  kernel=$(vm_kernel_package "$arch") || return
  if [[ $(architecture_field "$arch" binfmt) == - ]]; then
    runtimes=(openjdk-"$jdk"-jre-headless)
  else
    kernel_arch=$(vm_kernel_architecture "$arch") || return
    mapfile -t foreign < <(testbed_foreign "$arch" ${kernel_arch:+"$kernel_arch"})
    mapfile -t runtimes < <(testbed_runtimes "$arch" "$jdk")
    runtimes+=(openjdk-"$jdk"-jdk-headless default-jdk-headless junit5)
  fi
  make_root --vm-image "${foreign[@]}" "${hooks[@]}" "${init[@]}" "vm-$arch" "$arch" \
    "${runtimes[@]}" cmake util-linux-extra initramfs-tools ${kernel:+"$kernel"}
}

# The OpenJDK versions of the JVM roots of Debian release SUITE: those of
# proof_openjdk_versions, or, for a release the project is built on (whose
# JVMs of an architecture it builds for by emulation alone, armel's, have no
# other root to run the jars in), those of openjdk_versions.
jvm_root_versions() { # SUITE
  proof_openjdk_versions "$1" 2>/dev/null || openjdk_versions "$1"
}

jvm_root() {
  local suite=$1 arch=$2 versions version runtimes=() foreign
  read -r -a versions < <(jvm_root_versions "$suite") || return
  mapfile -t foreign < <(testbed_foreign "$arch")
  for version in "${versions[@]}"; do
    runtimes+=(openjdk-"$version"-jre-headless)
    mapfile -t -O "${#runtimes[@]}" runtimes < <(testbed_runtimes "$arch" "$version")
  done
  make_root --suite "$suite" "${foreign[@]}" "jvm-$suite-$arch" "$arch" "${runtimes[@]}"
}
