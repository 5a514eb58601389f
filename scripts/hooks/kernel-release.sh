#!/bin/sh
# Installs the kernel package KERNEL of another release, SUITE, than the
# root's, from that release's apt sources SOURCE... (each a line of the
# one-line form), which the root keeps for the install only; the kernel's
# dependencies (kmod, linux-base, initramfs-tools) are met by the root's
# own release. A customize hook.
#
#   kernel-release.sh ROOT KERNEL SUITE SOURCE...
set -eu
root=$1 kernel=$2 suite=$3
shift 3
list=/etc/apt/sources.list.d/kernel.list
printf '%s\n' "$@" >"$root$list"
chroot "$root" apt-get update -q
chroot "$root" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "$kernel/$suite"
rm "$root$list"
chroot "$root" apt-get update -q
