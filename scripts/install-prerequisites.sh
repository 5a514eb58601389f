#!/usr/bin/env bash
# Installs everything needed to build, test, benchmark and package the project
# on Debian 12, for amd64 and i386. Safe to run again: apt-get skips what is
# already there. Runs itself again through sudo when not started as root.
set -euo pipefail

if [[ $(id -u) -ne 0 ]]; then
  exec sudo -- "$0" "$@"
fi

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
fi

export DEBIAN_FRONTEND=noninteractive
apt-get update -q

# The amd64 and i386 Java runtimes must come from the same upload, so they are
# asked for in one transaction.
apt-get install -y -q --no-install-recommends \
  build-essential g++ g++-multilib cmake ninja-build git \
  googletest libgtest-dev clang-format binutils \
  openjdk-17-jdk-headless openjdk-17-jre-headless openjdk-17-jre-headless:i386 \
  junit5 \
  hyperfine valgrind time mawk \
  clang libclang-rt-14-dev \
  qemu-system-x86 \
  dpkg-dev groff-base man-db \
  debhelper lintian debootstrap
