#!/usr/bin/env bash
# Installs everything needed to build, test, benchmark and package the project
# on Debian 12 or 13, for amd64 and i386: on Debian 12 OpenJDK 17, on
# Debian 13 OpenJDK 21 for both architectures and 25 for amd64 (Debian 13's
# i386 OpenJDK 25 is the interpreter-only Zero VM), and gives root
# subordinate ids where it has none, for autopkgtest's unshare backend. Safe
# to run again: apt-get skips what is already there; it waits up to 10
# minutes for apt's locks when another apt-get holds them. Runs itself again
# through sudo when not started as root; on any other release it says so and
# ends with status 1.
set -euo pipefail

# shellcheck source=scripts/debian-root.sh
source "$(dirname "$0")/debian-root.sh"
as_root "$0" "$@"

read -r -a jdks < <(openjdk_versions "$(host_suite)") || exit 1

if ! grep -qx i386 <<<"$(dpkg --print-foreign-architectures)"; then
  dpkg --add-architecture i386
fi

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

# The amd64 and i386 Java runtimes must come from the same upload, so each
# pair is asked for in one transaction.
java=(openjdk-"${jdks[0]}"-jdk-headless openjdk-"${jdks[0]}"-jre-headless
  openjdk-"${jdks[0]}"-jre-headless:i386)
for jdk in "${jdks[@]:1}"; do
  java+=(openjdk-"$jdk"-jdk-headless)
done
"${apt[@]}" install -y --no-install-recommends \
  build-essential g++ g++-multilib cmake ninja-build git \
  googletest libgtest-dev clang-format shellcheck binutils \
  "${java[@]}" default-jdk-headless junit5 \
  hyperfine valgrind time mawk \
  clang libclang-rt-dev \
  qemu-system-x86 qemu-system-arm e2fsprogs qemu-user-static binfmt-support \
  dpkg-dev groff-base man-db \
  debhelper maven-repo-helper lintian mmdebstrap arch-test autopkgtest apt-utils uidmap python3

# autopkgtest's unshare backend maps the testbed's users onto root's
# subordinate ids, which root has none of by default. Debian 12's unshare
# --map-auto, which the backend calls, takes the first range of the file
# whoever it belongs to, and the installer gives the first user one: root's
# range goes first.
if ! grep -q '^root:' /etc/subuid 2>/dev/null || ! grep -q '^root:' /etc/subgid 2>/dev/null; then
  usermod --add-subuids 1879048192-1879113727 --add-subgids 1879048192-1879113727 root
fi
for ids in /etc/subuid /etc/subgid; do
  first=$(head -n 1 "$ids")
  if [[ $first != root:* ]]; then
    lines=$(grep '^root:' "$ids" && grep -v '^root:' "$ids")
    echo "$lines" >"$ids"
  fi
done
