# shellcheck shell=bash
# The Debian roots that the ARM builds run in, made with
# scripts/debian-root.sh (source that first) and kept in its cache folder.
# Sourced by scripts/test-arm.sh; needs root, qemu-user-static and
# binfmt-support.
#
#   arm_architectures       the Debian ARM architectures the project builds
#                           for, one a line
#   arm_binfmt ARCH         the binfmt format that runs ARCH's programs
#   arm_jdk                 the OpenJDK version the ARM roots hold
#   cross_root              prints the folder of the amd64 root that
#                           cross-builds for both ARM architectures: Debian's
#                           cross compilers, CMake, Ninja, GoogleTest, an
#                           amd64 JDK, JUnit, groff and qemu-user-static
#   jvm_root ARCH           prints the folder of the ARCH root with the
#                           release's Java runtime and JUnit; the arm64 one has
#                           armhf added, with the armhf runtime beside its own

arm_architectures() {
  printf '%s\n' armhf arm64
}

arm_binfmt() {
  case $1 in
    armhf) echo qemu-arm ;;
    arm64) echo qemu-aarch64 ;;
    *) echo "arm_binfmt: unknown architecture $1" >&2 && return 1 ;;
  esac
}

arm_jdk() {
  local jdk
  read -r jdk _ < <(openjdk_versions "$(host_suite)") || return
  echo "$jdk"
}

cross_root() {
  local jdk
  jdk=$(arm_jdk) || return
  make_root --foreign "armhf arm64" cross-arm amd64 crossbuild-essential-armhf \
    crossbuild-essential-arm64 cmake ninja-build googletest openjdk-"$jdk"-jdk-headless junit5 \
    groff-base qemu-user-static
}

jvm_root() {
  local jdk
  jdk=$(arm_jdk) || return
  case $1 in
    armhf) make_root test-armhf armhf openjdk-"$jdk"-jre-headless junit5 ;;
    arm64)
      make_root --foreign armhf test-arm64 arm64 openjdk-"$jdk"-jre-headless \
        openjdk-"$jdk"-jre-headless:armhf junit5
      ;;
    *) echo "jvm_root: no root for $1" >&2 && return 1 ;;
  esac
}
