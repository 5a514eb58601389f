#!/bin/sh
# Gives a VM's image its init, /sbin/init: it mounts the folder that
# scripts/test-vm.sh shares with the VM (9p, tag vm) on /vm and hands over
# to the check script there. Should that fail, the kernel's panic at the
# init's end powers the VM off at once (debvm-run boots with -no-reboot
# given). A customize hook.
#
#   vm-init.sh ROOT
set -eu
mkdir -p "$1/vm"
cat >"$1/sbin/init" <<'INIT'
#!/bin/sh
PATH=/usr/sbin:/usr/bin:/sbin:/bin
mount -t proc proc /proc && echo -1 >/proc/sys/kernel/panic
modprobe 9pnet_virtio && mount -t 9p -o trans=virtio,version=9p2000.L,msize=262144 vm /vm
exec /vm/check.sh
INIT
chmod 755 "$1/sbin/init"
