#!/bin/sh
# Puts the library that stdbuf preloads, from the coreutils of architecture
# ARCH, into the folder of ARCH's cross C library in the root, /usr/TRIPLET:
# qemu-user, given that folder as QEMU_LD_PREFIX, looks for every file there
# first, so an ARCH program started through the root's own stdbuf preloads
# a library of its own architecture. A customize hook: apt downloads the
# package inside the root, from the root's own sources.
#
#   stdbuf.sh ROOT ARCH TRIPLET
set -eu
root=$1 arch=$2 triplet=$3
chroot "$root" sh -c "cd /tmp && apt-get download -q coreutils:$arch"
dpkg-deb --fsys-tarfile "$root"/tmp/coreutils_*_"$arch".deb |
  tar -x -C "$root/usr/$triplet" ./usr/libexec/coreutils/libstdbuf.so
rm "$root"/tmp/coreutils_*_"$arch".deb
