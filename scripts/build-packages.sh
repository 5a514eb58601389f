#!/usr/bin/env bash
# Builds every Debian package of the project with dpkg-buildpackage and puts
# the .deb files into build/packages/: the amd64 and architecture-independent
# ones on this machine, the i386 ones natively inside a throwaway i386
# Debian 12 root (build/roots/build-i386, made on the first run and reused).
# Debian's i386 cross compiler cannot be installed beside the multilib one
# that the i386 preset builds with, hence the root. The test suite is left to
# scripts/test.sh. Needs root: started by another user, the script runs itself
# again through sudo.
set -euo pipefail

if [[ $(id -u) -ne 0 ]]; then
  exec sudo -- "$0" "$@"
fi
cd "$(dirname "$0")/.."
source scripts/debian-root.sh

out=build/packages
work=build/packaging
i386_root=build/roots/build-i386
rm -rf --one-file-system "$out" "$work" "$i386_root/build"
mkdir -p "$out" "$work"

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
make_root "$i386_root" i386 "" build-essential
copy_source "$i386_root/build/src"
# The root's package lists are refreshed only when a build dependency is
# missing, so that a root made earlier serves without the archive.
build_dependencies() {
  in_root "$i386_root" apt-get build-dep -y -q --arch-only -Pnocheck /build/src
}
{
  { build_dependencies || { in_root "$i386_root" apt-get update -q && build_dependencies; }; } &&
    in_root "$i386_root" sh -c 'cd /build/src && dpkg-buildpackage --build=any -us -uc -Pnocheck'
} >"$work/i386.log" 2>&1 || { tail -n 40 "$work/i386.log" >&2; exit 1; }
mv "$i386_root"/build/*.deb "$out"/

# Started through sudo, the user who asked gets the packages.
if [[ -n ${SUDO_UID-} ]]; then
  chown -R "$SUDO_UID:$SUDO_GID" "$out"
fi
echo "built in $((SECONDS - started)) s:"
ls "$out"
