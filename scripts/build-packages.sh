#!/usr/bin/env bash
# Builds every Debian package of the project with dpkg-buildpackage and puts
# the .deb files into build/packages/: the amd64 and architecture-independent
# ones on this machine, the i386 ones natively inside a throwaway i386 root of
# this machine's Debian release, and the armhf and arm64 ones cross-built in
# an amd64 root of that release each (made on the first run with the
# package's build dependencies and kept in the cache folder of
# scripts/debian-root.sh). Debian's i386 and ARM cross compilers cannot be
# installed beside the multilib one that the i386 preset builds with, hence
# the roots. The build logs are left in build/packaging/. The test suite is
# left to scripts/test.sh. Needs root: started by another user, the script
# runs itself again through sudo, and hands what it wrote in the clone back
# to that user. The ARM packages need qemu-user-static and binfmt-support
# (the ARM Java compiler runs under emulation); ARM_PACKAGES=0 leaves them
# out.
set -euo pipefail

# shellcheck source=scripts/debian-root.sh
source "$(dirname "$0")/debian-root.sh"
# shellcheck source=scripts/arm-roots.sh
source "$(dirname "$0")/arm-roots.sh"
as_root "$0" "$@"
cd "$(dirname "$0")/.."

out=build/packages
work=build/packaging
rm -rf --one-file-system "$out" "$work"
mkdir -p "$out" "$work"
build=""
# Started through sudo, the user who asked gets the packages and the logs.
finish() {
  unmount_roots
  restore_emulation
  [[ -z $build ]] || rm -rf --one-file-system "$build"
  hand_back "$out" "$work"
}
trap finish EXIT

# Copies the source tree as git sees it, committed or not, into $1.
copy_source() {
  mkdir -p "$1"
  git -c safe.directory="$PWD" ls-files -z --cached --others --exclude-standard |
    tar --null --files-from=- --create --file=- | tar --extract --file=- --directory="$1"
}

# Debug symbol packages are left out: there is no debug archive to put them in.
export DEB_BUILD_OPTIONS="nocheck noautodbgsym"
started=$SECONDS

echo "=== amd64 and all"
copy_source "$work/amd64/src"
(cd "$work/amd64/src" && dpkg-buildpackage --build=binary -us -uc -Pnocheck) >"$work/amd64.log" 2>&1 ||
  { tail -n 40 "$work/amd64.log" >&2; exit 1; }
mv "$work"/amd64/*.deb "$out"/

echo "=== i386"
# The root holds the build dependencies that debian/control names, so that it
# serves later runs without the archive; a changed control file makes a new
# root.
install_build_dependencies() {
  mkdir -p "$1/tmp/control/debian"
  cp debian/control "$1/tmp/control/debian/"
  in_root "$1" apt-get build-dep -y -q --arch-only -Pnocheck /tmp/control
  rm -r "$1/tmp/control"
}
i386_root=$(make_root --setup install_build_dependencies --key "$(<debian/control)" build-i386 i386 \
  build-essential)
# Each run builds in a folder of its own in the root, removed when done.
build=$(mktemp -d "$i386_root/build.XXXXXX")
copy_source "$build/src"
in_root "$i386_root" sh -c "cd /${build##*/}/src && dpkg-buildpackage --build=any -us -uc -Pnocheck" \
  >"$work/i386.log" 2>&1 || { tail -n 40 "$work/i386.log" >&2; exit 1; }
mv "$build"/*.deb "$out"/

# The cross build's dependencies, those of the ARM architecture among them:
# the ARM JDK, whose javac runs under emulation. Under qemu-user the 32-bit
# one reads ext4 folders with EOVERFLOW, so each run builds in memory.
install_cross_build_dependencies() {
  mkdir -p "$1/tmp/control/debian"
  cp debian/control "$1/tmp/control/debian/"
  in_root "$1" apt-get build-dep -y -q -a"$2" --arch-only -Pnocheck /tmp/control
  rm -r "$1/tmp/control"
}
install_armhf_build_dependencies() { install_cross_build_dependencies "$1" armhf; }
install_arm64_build_dependencies() { install_cross_build_dependencies "$1" arm64; }
if [[ ${ARM_PACKAGES:-1} != 0 ]]; then
  for arch in $(arm_architectures); do
    echo "=== $arch"
    enable_emulation "$(arm_binfmt "$arch")"
    cross=$(make_root --foreign "$arch" --setup "install_${arch}_build_dependencies" \
      --key "$(<debian/control)$(declare -f install_cross_build_dependencies)" build-"$arch" amd64 \
      crossbuild-essential-"$arch")
    root_mount "$cross" /tmp -t tmpfs tmpfs
    root_mount "$cross" /build -t tmpfs tmpfs
    copy_source "$cross/build/src"
    in_root "$cross" sh -c "cd /build/src && dpkg-buildpackage -a$arch --build=any -us -uc -Pnocheck" \
      >"$work/$arch.log" 2>&1 || { tail -n 40 "$work/$arch.log" >&2; exit 1; }
    mv "$cross"/build/*.deb "$out"/
    unmount_roots "$cross"
  done
fi
echo "built in $((SECONDS - started)) s:"
ls "$out"
