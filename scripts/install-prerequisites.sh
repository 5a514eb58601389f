#!/usr/bin/env bash
# Installs everything needed to build, test, benchmark and package the project
# on Debian 12 or 13, for amd64 and i386, with the release's JDKs that
# openjdk_versions of scripts/debian-root.sh names (the README's table shows
# them). It also sets up what only
# root may: subordinate ids for root and for the user who started it through
# sudo, where they have none, so that the tests make and enter their Debian
# roots as that user (mmdebstrap's and autopkgtest's unshare modes); and the
# qemu-user formats of the emulated architectures, which belong to the whole
# machine. Safe to run again: apt-get skips what is already there; it waits
# up to 10 minutes for apt's locks when another apt-get holds them. Runs
# itself again through sudo when not started as root; on any other release
# it says so and ends with status 1.
#
#   scripts/install-prerequisites.sh
set -euo pipefail

# shellcheck source=scripts/debian-root.sh
source "$(dirname "$0")/debian-root.sh"
# shellcheck source=scripts/architectures.sh
source "$(dirname "$0")/architectures.sh"

read -r -a jdks < <(openjdk_versions "$(host_suite)") || exit 1
# The architectures that run natively beside this machine's own (i386 beside
# amd64), the others of its testbed.
native_companions=()
for arch in $(testbed_companions "$(dpkg --print-architecture)"); do
  [[ $(architecture_field "$arch" binfmt) != - ]] || native_companions+=("$arch")
done
# This architecture's Java runtime and its native companions' must come from
# the same upload, so they are asked for in one transaction.
java=(openjdk-"${jdks[0]}"-jdk-headless openjdk-"${jdks[0]}"-jre-headless
  "${native_companions[@]/#/openjdk-"${jdks[0]}"-jre-headless:}")
for jdk in "${jdks[@]:1}"; do
  java+=(openjdk-"$jdk"-jdk-headless)
done
packages=(build-essential g++ g++-multilib cmake ninja-build git
  googletest libgtest-dev clang-format shellcheck binutils
  "${java[@]}" default-jdk-headless junit5
  hyperfine valgrind time mawk
  clang libclang-rt-dev
  # debvm-run tells a VM's architecture by arch-test's elf-arch and by file.
  debvm file qemu-system-x86 qemu-system-arm qemu-user-static binfmt-support
  dpkg-dev groff-base man-db
  debhelper maven-repo-helper mmdebstrap bubblewrap arch-test autopkgtest apt-utils uidmap python3 unzip
  # tests/check_maven.sh builds with Maven as docs/java.md has it, with these
  # packages' plugins.
  maven libmaven-resources-plugin-java libmaven-compiler-plugin-java libsurefire-java
  libmaven-jar-plugin-java libmaven-dependency-plugin-java libmaven-install-plugin-java
  # Debian 13's sbuild brings up the loopback of a build's network namespace
  # with ip.
  sbuild iproute2)

# Whether all is in place for the user who runs this: every package, the
# user's subordinate ids and the formats of the emulated architectures.
in_place() {
  local format
  [[ $(dpkg-query -W -f '${db:Status-Status}\n' "${packages[@]}" 2>/dev/null | sort -u) == installed ]] &&
    grep -q "^$(id -un):" /etc/subuid && grep -q "^$(id -un):" /etc/subgid &&
    for format in $(architectures binfmt); do
      [[ $format == - ]] || require_emulation "$format" 2>/dev/null || return
    done
}

# Installing packages and changing the machine's settings are root's; a user
# for whom all is in place needs neither.
if ((EUID != 0)); then
  if in_place; then
    echo "everything the project needs is installed and set up"
    exit 0
  fi
  exec sudo -- "$0" "$@"
fi

for arch in "${native_companions[@]}"; do
  grep -qx "$arch" <<<"$(dpkg --print-foreign-architectures)" || dpkg --add-architecture "$arch"
done

export DEBIAN_FRONTEND=noninteractive
# Another apt-get on the machine may hold apt's locks. apt-get install waits
# for them as told; apt-get update gives up at once whatever it is told, so
# it is tried again while the lock of the lists is held, for as long.
lock_wait=600
apt=(apt-get -q -o DPkg::Lock::Timeout="$lock_wait")
waited=0
until update=$("${apt[@]}" update 2>&1); do
  if ! grep -q 'Could not get lock' <<<"$update" || ((waited >= lock_wait)); then
    echo "$update" >&2
    exit 1
  fi
  sleep 5
  waited=$((waited + 5))
done
echo "$update"

"${apt[@]}" install -y --no-install-recommends "${packages[@]}"

# The unshare modes map a root's users onto the subordinate ids of the user
# who runs them, which root has none of by default; a user made by the
# installer or adduser has some. Debian 12's unshare --map-auto, which
# autopkgtest's backend calls, takes for root the first range of the file
# whoever it belongs to: root's range goes first.
if ! grep -q '^root:' /etc/subuid 2>/dev/null || ! grep -q '^root:' /etc/subgid 2>/dev/null; then
  usermod --add-subuids 1879048192-1879113727 --add-subgids 1879048192-1879113727 root
fi
user=${SUDO_USER:-root}
if ! grep -q "^$user:" /etc/subuid || ! grep -q "^$user:" /etc/subgid; then
  # The next free ids above every range given out, enough for the users of a
  # Debian root and those of the roots a user in it makes
  # (scripts/test-release.sh).
  start=$(awk -F: '{ end = $2 + $3; if (end > top) top = end } END { print (top > 100000 ? top : 100000) }' \
    /etc/subuid /etc/subgid)
  end=$((start + release_run_subids - 1))
  usermod --add-subuids "$start-$end" --add-subgids "$start-$end" "$user"
fi
for ids in /etc/subuid /etc/subgid; do
  first=$(head -n 1 "$ids")
  if [[ $first != root:* ]]; then
    lines=$(grep '^root:' "$ids" && grep -v '^root:' "$ids")
    echo "$lines" >"$ids"
  fi
done

# binfmt_misc belongs to the whole machine, not to one run: a format once
# enabled stays enabled, so that runs side by side never take the emulation
# away from each other, as installing qemu-user-static leaves it on a machine
# that boots with systemd. A machine-wide lock keeps two runs from
# registering the same format at once.
binfmt=/proc/sys/fs/binfmt_misc
mkdir -p /run/lock
exec {lock}>/run/lock/linelengths-binfmt.lock
flock -x "$lock"
mountpoint -q "$binfmt" || mount -t binfmt_misc binfmt_misc "$binfmt"
for arch in $(architectures); do
  format=$(architecture_field "$arch" binfmt)
  [[ $format != - ]] || continue
  [[ $(head -n 1 "$binfmt/$format" 2>/dev/null) != enabled ]] || continue
  if [[ -e /var/lib/binfmts/$format ]]; then
    update-binfmts --enable "$format"
  elif [[ -e $binfmt/$format ]]; then
    echo 1 >"$binfmt/$format"
  else
    # Debian 13's qemu-user leaves its formats to systemd-binfmt, as files in
    # /usr/lib/binfmt.d that nothing reads without systemd.
    grep -hv '^#' "/usr/lib/binfmt.d/$format.conf" >"$binfmt/register"
  fi
done
exec {lock}>&-
