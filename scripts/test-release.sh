#!/usr/bin/env bash
# Tries the project on another Debian release as a newcomer would: in a fresh
# amd64 root of that release, as a user with sudo, in a fresh clone of this
# one's HEAD, it runs the README's two commands
# (scripts/install-prerequisites.sh && scripts/demo.sh, then scripts/test.sh,
# the amd64, i386 and Java packages included); with --arm the ARM builds
# under emulation, their JUnit suites in ARM JVMs and the ARM packages, as
# the release run does here (scripts/test-arm.sh --jvm,
# scripts/build-packages.sh amd64 armhf arm64, tests/check_packages.sh
# --arm); with --vm scripts/test-vm.sh i386, and with both the armhf and
# arm64 VMs too. Then it checks that the user still owns every file of the
# clone. Prints the run's summary line, prefixed with the release; the whole
# log is left in build/release-SUITE.log, and the VMs' console logs in
# build/release-SUITE-vm-ARCH.log.
#
#   scripts/test-release.sh SUITE [--arm] [--vm]     for example: trixie
#
# The pristine root (mmdebstrap's minbase with git and sudo, and the user) is
# made once and kept by scripts/debian-root.sh; each run works in a fresh copy
# of it, removed when done. The roots that the tests make inside it, and the
# packages it downloads, are kept in the cache folder too, under inner/ and
# apt/, so that a later run reuses them. The copy runs in a mount and PID
# namespace of its own whose root is the copy itself (pivot_root, not chroot),
# so that the tests can make user namespaces there. Needs root: started by
# another user, it runs itself again through sudo.
set -euo pipefail

# shellcheck source=scripts/debian-root.sh
source "$(dirname "$0")/debian-root.sh"
as_root "$0" "$@"
cd "$(dirname "$0")/.."

usage='usage: scripts/test-release.sh SUITE [--arm] [--vm]'
suite=${1:?$usage}
shift
arm=0 vm=0
for option in "$@"; do
  case $option in
    --arm) arm=1 ;;
    --vm) vm=1 ;;
    *) echo "$usage" >&2 && exit 2 ;;
  esac
done
commands='scripts/install-prerequisites.sh && scripts/demo.sh'
((arm == 0)) || commands+=' && scripts/test-arm.sh --jvm'
commands+=' && scripts/test.sh'
((arm == 0)) || commands+=' && scripts/build-packages.sh amd64 armhf arm64 && tests/check_packages.sh --arm'
vms=()
((vm == 0)) || vms=(i386)
((vm == 0 || arm == 0)) || vms+=(armhf arm64)
for arch in "${vms[@]}"; do
  commands+=" && scripts/test-vm.sh $arch"
done
# The user must still own all of the clone, so that rm -rf build works.
commands+=' && ! find . ! -user newcomer -printf "owned by %u: %p\n" | grep .'

# shellcheck disable=SC2016 # $1 is the new root, expanded by mmdebstrap's hook
pristine=$(make_root --suite "$suite" --hook 'chroot "$1" useradd --create-home --shell /bin/bash newcomer' \
  --hook 'echo "newcomer ALL=(ALL) NOPASSWD: ALL" >"$1/etc/sudoers.d/newcomer" && chmod 0440 "$1/etc/sudoers.d/newcomer"' \
  "pristine-$suite" amd64 git sudo ca-certificates)

inner=$root_cache/inner/$suite
packages=$root_cache/apt/$suite-amd64
mkdir -p "$inner" "$packages/partial"
# Runs of one release share the downloaded packages and the inner roots, so
# they take turns.
exec 9>"$inner.lock"
flock -n 9 || { echo "waiting for another run of Debian $suite to end"; flock 9; }
run=$(mktemp -d "$root_cache/mmdebstrap/run-$suite.XXXXXX")
log=build/release-$suite.log
trap 'rm -rf --one-file-system "$run"; hand_back "$log"' EXIT
as_user mkdir -p build

echo "=== a fresh Debian $suite root in $run (log: $log)"
started=$SECONDS
cp -a --one-file-system "$pristine/." "$run"
git -c safe.directory="$PWD" clone -q --no-local "$PWD" "$run/home/newcomer/project"
chroot "$run" chown -R newcomer:newcomer /home/newcomer/project

# shellcheck disable=SC2016 # expanded by the inner shell
enter='
  set -e
  root=$1 inner=$2 packages=$3
  shift 3
  mount --rbind "$root" "$root"
  mount -t proc proc "$root/proc"
  mount --rbind /sys "$root/sys"
  mount --rbind /dev "$root/dev"
  mount --bind "$inner" "$root/var/cache/linelengths-and-jni"
  mount --bind "$packages" "$root/var/cache/apt/archives"
  cd "$root"
  mkdir .host
  pivot_root . .host
  umount -l /.host
  rmdir /.host
  cd /
  "$@"'
mkdir -p "$run/var/cache/linelengths-and-jni"
status=0
unshare --mount --pid --fork --propagation private -- bash -c "$enter" enter "$run" "$inner" "$packages" \
  runuser --login newcomer --command "cd project && $commands" >"$log" 2>&1 || status=$?

# The VMs' console logs are kept beside the run's log.
for arch in "${vms[@]}"; do
  console=$run/home/newcomer/project/build/vm/console-$arch.log
  [[ -f $console ]] || continue
  cp "$console" "build/release-$suite-vm-$arch.log"
  hand_back "build/release-$suite-vm-$arch.log"
done
summary=$(sed -n 's/^Summary: //p' "$log" | tail -n 1)
echo "Debian $suite in a fresh root, $((SECONDS - started)) s, status $status: ${summary:-no summary}"
if ((status != 0)); then
  echo "=== the end of $log:" >&2
  tail -n 60 "$log" >&2
fi
exit "$status"
