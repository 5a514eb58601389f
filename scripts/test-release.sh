#!/usr/bin/env bash
# Tries the project on another Debian release as a newcomer would: in a fresh
# amd64 root of that release, as a user with sudo (which
# scripts/install-prerequisites.sh asks for), in a fresh clone of this one's
# HEAD, it runs the README's two commands
# (scripts/install-prerequisites.sh && scripts/demo.sh, then scripts/test.sh,
# the amd64, i386 and Java packages included), then the parts of the
# proof labelled other-release (proof/CMakeLists.txt: the emulated
# architectures' JUnit suites in their JVMs, their packages and testbeds,
# and the VMs) with what they need. Then it checks that the user still owns
# every file of the clone. Prints the run's summary line, prefixed with the
# release; the whole log is left in build/release-SUITE.log, and the VMs'
# console logs in build/release-SUITE-vm-ARCH.log.
#
#   scripts/test-release.sh SUITE     for example: trixie
#
# Ends with the status of the run inside, 1 where it failed; 2 for a wrong
# call.
#
# The pristine root (mmdebstrap's minbase with git and sudo, and the user) is
# made once and kept by scripts/debian-root.sh; each run works in a fresh copy
# of it, removed when done. The roots that the tests make inside it, and the
# packages it downloads, are kept in the cache folder too, under newcomer/
# and apt/, so that a later run reuses them. The copy runs in the namespaces
# of scripts/debian-root.sh, its root the copy itself, so that the tests can
# make user namespaces of their own there: the kernel makes none for a
# chrooted process, so the copy becomes the mount namespace's root by
# pivot_root. bwrap, which enters the other roots, does the same but always
# sets no_new_privs, under which the newcomer's sudo and newuidmap lose their
# setuid bit. The user inside maps onto ids of those namespaces above
# 65535, so run by a user other than root it needs a first range of at
# least release_run_subids (scripts/debian-root.sh) subordinate ids, which
# scripts/install-prerequisites.sh gives.
set -euo pipefail

# shellcheck source=scripts/debian-root.sh
source "$(dirname "$0")/debian-root.sh"
# shellcheck source=scripts/architectures.sh
source "$(dirname "$0")/architectures.sh"
cd "$(dirname "$0")/.."

(($# == 1)) || { echo "usage: scripts/test-release.sh SUITE" >&2 && exit 2; }
suite=$1
commands='scripts/install-prerequisites.sh && scripts/demo.sh && scripts/test.sh'
# shellcheck disable=SC2016 # expanded by the newcomer's shell
commands+=' && cmake --preset proof >/dev/null && ctest --preset release -L "^other-release$" --parallel "$(nproc)"'
# The user must still own all of the clone, so that rm -rf build works.
commands+=' && ! find . ! -user newcomer -printf "owned by %u: %p\n" | grep .'

if ((EUID != 0)); then
  ids=$(awk -F: -v user="$(id -un)" '$1 == user { print $3; exit }' /etc/subuid)
  if ((${ids:-0} < release_run_subids)); then
    echo "scripts/test-release.sh needs a first range of at least $release_run_subids subordinate ids for" \
      "$(id -un), not ${ids:-0}" >&2
    exit 1
  fi
fi

pristine=$(make_root --suite "$suite" --hook newcomer "pristine-$suite" amd64 git sudo ca-certificates)

inner=$root_cache/newcomer/$suite
packages=$root_cache/apt/$suite-amd64
mkdir -p "$inner" "$packages/partial"
# Runs of one release share the downloaded packages and the inner roots, so
# they take turns.
exec 9>"$inner.lock"
flock -n 9 || { echo "waiting for another run of Debian $suite to end"; flock 9; }
run=$(mktemp -d "$root_cache/mmdebstrap/run-$suite.XXXXXX")
log=build/release-$suite.log
trap 'in_namespace rm -rf --one-file-system "$run"' EXIT
mkdir -p build

echo "=== a fresh Debian $suite root in $run (log: $log)"
started=$SECONDS

# shellcheck disable=SC2016 # expanded by the inner shell
enter='
  set -e
  pristine=$1 root=$2 clone=$3 inner=$4 packages=$5
  shift 5
  cp -a --one-file-system "$pristine/." "$root"
  git -c safe.directory="$clone" clone -q --no-local "$clone" "$root/home/newcomer/project"
  chroot "$root" chown -R newcomer:newcomer /home/newcomer/project
  mkdir -p "$root/home/newcomer/.cache/linelengths-and-jni"
  chroot "$root" chown newcomer:newcomer /home/newcomer/.cache /home/newcomer/.cache/linelengths-and-jni
  chown "$(stat -c %u:%g "$root/home/newcomer")" "$inner"
  mount --rbind "$root" "$root"
  mount -t proc proc "$root/proc"
  mount --rbind /sys "$root/sys"
  mount --rbind /dev "$root/dev"
  ! mountpoint -q /proc/sys/fs/binfmt_misc || mount --bind /proc/sys/fs/binfmt_misc "$root/proc/sys/fs/binfmt_misc"
  mount --bind "$inner" "$root/home/newcomer/.cache/linelengths-and-jni"
  mount --bind "$packages" "$root/var/cache/apt/archives"
  cd "$root"
  mkdir .host
  pivot_root . .host
  umount -l /.host
  rmdir /.host
  cd /
  "$@"'
status=0
in_namespace bash -c "$enter" enter "$pristine" "$run" "$PWD" "$inner" "$packages" \
  runuser --login newcomer --command "cd project && $commands" >"$log" 2>&1 || status=$?

# The VMs' console logs are kept beside the run's log.
for arch in $(vm_architectures); do
  served_by "$arch" "$suite" || continue
  console=$run/home/newcomer/project/build/vm/console-$arch.log
  # shellcheck disable=SC2016 # expanded by sh
  in_namespace sh -c '[ ! -f "$1" ] || cat "$1"' console "$console" >"build/release-$suite-vm-$arch.log"
done
summary=$(sed -n 's/^Summary: //p' "$log" | tail -n 1)
left_out=()
for arch in $(architectures); do
  served_by "$arch" "$suite" || left_out+=("$arch")
done
((${#left_out[@]} == 0)) || summary+="; left out: ${left_out[*]}, which Debian $suite does not serve here"
echo "Debian $suite in a fresh root, $((SECONDS - started)) s, status $status: ${summary:-no summary}"
if ((status != 0)); then
  echo "=== the end of $log:" >&2
  tail -n 60 "$log" >&2
fi
exit "$status"
