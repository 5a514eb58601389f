#!/bin/sh
# Has initramfs-tools build initramfs images that hold only the modules
# MODULE... (those that find a VM's root disk) rather than most of the
# kernel's, so that they stay small and quick to make and unpack under
# emulation. An essential hook: it runs before initramfs-tools and the
# kernel are installed, so that the kernel's first initramfs is built so.
# /etc/initramfs-tools/modules, which initramfs-tools' postinst makes only
# where it is missing, lists the modules; MODULES=list goes into a file of
# conf.d, read after initramfs.conf, which is a conffile of the package
# that dpkg would ask about if it were there before the package.
#
#   initramfs-modules.sh ROOT MODULE...
set -eu
root=$1
shift
mkdir -p "$root/etc/initramfs-tools/conf.d"
printf '%s\n' "$@" >"$root/etc/initramfs-tools/modules"
echo MODULES=list >"$root/etc/initramfs-tools/conf.d/modules-list"
