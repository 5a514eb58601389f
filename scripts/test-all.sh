#!/usr/bin/env bash
# The release run: every architecture, release, kernel and package
# combination. It runs CI's proof of a change (.ci/run) first, then what that
# leaves out: the JUnit suites of the emulated architectures (armhf and
# arm64) in their JVMs (scripts/test-emulated.sh --jvm), their packages and
# autopkgtests under
# emulation, the bundled jars in the JVMs of Debian unstable and in the ARM
# JVMs of Debian 11 and unstable (scripts/test-jvms.sh --release), and the
# whole suites in the VM of each architecture with one (i386, armhf and
# arm64) with their clock checks; beside those, the other
# supported Debian release with its emulated builds, packages and VMs
# (scripts/test-release.sh SUITE --emulated --vm, logged in
# build/ci/release-SUITE.log). Run it before a release, and before calling
# done a change to the native code, the Java side, the packaging, the roots
# or the VMs. Runs as the user who starts it, once
# scripts/install-prerequisites.sh has set the machine up (.ci/run runs it
# first; for a user with everything in place it does nothing).
# Prints the time of each part and ends with status 1 if any failed.
set -euo pipefail
cd "$(dirname "$0")/.."

# shellcheck source=scripts/part.sh
source scripts/part.sh
# shellcheck source=scripts/architectures.sh
source scripts/architectures.sh

part "CI's proof of a change" .ci/run

# Debian 13 is tried in a root of its own on a Debian 12 machine, and the
# other way round. It runs beside the emulated parts, which need nothing it
# writes; the VMs, whose suites a loaded machine may push past their time
# limits, wait for it.
release=trixie
grep -qx 'VERSION_CODENAME=trixie' /etc/os-release && release=bookworm
mkdir -p build/ci
release_log=build/ci/release-$release.log
echo "=== Debian $release with its emulated builds, packages and VMs, beside the rest (log: $release_log)"
scripts/test-release.sh "$release" --emulated --vm >"$release_log" 2>&1 &
release_job=$!
trap 'kill "$release_job" 2>/dev/null || true' EXIT

status=0
part "the emulated architectures in their JVMs" scripts/test-emulated.sh --jvm || status=1
read -r -a emulated < <(emulated_architectures | paste -sd ' ')
part "the emulated architectures' packages" \
  sh -c 'scripts/build-packages.sh "$@" && tests/check_packages.sh --emulated' packages "${emulated[@]}" || status=1
part "the jars in the JVMs of Debian unstable and the ARM ones" scripts/test-jvms.sh --release || status=1

since=$SECONDS
release_status=0
wait "$release_job" || release_status=$?
trap - EXIT
grep '^Debian .* in a fresh root' "$release_log" || true
if ((release_status != 0)); then
  echo "=== Debian $release failed; the end of $release_log:" >&2
  tail -n 80 "$release_log" >&2
  status=1
fi
echo "=== Debian $release: waited $((SECONDS - since)) s more, $((SECONDS - parts_started)) s in all"

for arch in $(vm_architectures); do
  part "the $arch VM" scripts/test-vm.sh "$arch" || status=1
done
echo "=== the release run ended with status $status after $((SECONDS - parts_started)) s"
exit "$status"
