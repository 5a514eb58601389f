#!/bin/sh
# Adds the user newcomer of scripts/test-release.sh's pristine root: a home,
# bash, the subordinate ids 65536 to 131071 and sudo without a password. A
# customize hook.
#
#   newcomer.sh ROOT
set -eu
chroot "$1" useradd --create-home --shell /bin/bash newcomer
sed -i "s/^newcomer:.*/newcomer:65536:65536/" "$1/etc/subuid" "$1/etc/subgid"
echo "newcomer ALL=(ALL) NOPASSWD: ALL" >"$1/etc/sudoers.d/newcomer"
chmod 0440 "$1/etc/sudoers.d/newcomer"
