#!/usr/bin/env bash
# Builds every Debian package of the project with dpkg-buildpackage, each
# architecture in a clean amd64 root of this machine's Debian release that
# holds only build-essential (for the others, Debian's cross compilers for
# that architecture) and the build dependencies debian/control names. The
# roots are made with mmdebstrap on the first run and kept in the cache
# folder of scripts/debian-root.sh. The .deb files go into build/packages/,
# the build logs into build/packaging/; the test suite is left to
# scripts/test.sh. The JDK is the host's in every build (default-jdk-headless
# is asked for as :native), so nothing runs under emulation.
#
#   scripts/build-packages.sh [ARCH...]     (default: amd64 i386; the amd64
#                                            build makes the all packages too)
#
# Runs as the user who started it, with that user's subordinate ids (see
# scripts/debian-root.sh).
set -euo pipefail

# shellcheck source=scripts/debian-root.sh
source "$(dirname "$0")/debian-root.sh"
cd "$(dirname "$0")/.."

out=build/packages
work=build/packaging
host=$(dpkg --print-architecture)
architectures=("${@:-$host}")
(($#)) || architectures+=(i386)
mkdir -p "$out" "$work"
builds=()
trap 'rm -rf --one-file-system "${builds[@]}"' EXIT

# The build dependencies of debian/control's fields $@, on one line.
build_dependencies() {
  perl -MDpkg::Control::Info -e '
    my $source = Dpkg::Control::Info->new("debian/control")->get_source;
    my $dependencies = join(", ", grep { defined } map { $source->{$_} } @ARGV);
    $dependencies =~ s/\s+/ /g;
    print $dependencies;' "$@"
}

# The root that builds the packages of architecture $1: the build
# dependencies, for another architecture cross ones, installed by apt-get
# satisfy.
package_root() {
  local arch=$1 satisfy=(apt-get satisfy -y -q --no-install-recommends -o APT::Build-Profiles=nocheck)
  if [[ $arch == "$host" ]]; then
    satisfy+=("$(build_dependencies Build-Depends Build-Depends-Arch Build-Depends-Indep)")
    make_root --hook "chroot \"\$1\" ${satisfy[*]@Q}" "build-$arch" "$host" build-essential
  else
    # The C and C++ libraries of that architecture, which the cross
    # compilers do not bring, as sbuild adds them to a cross build.
    satisfy+=(--host-architecture="$arch"
      "$(build_dependencies Build-Depends Build-Depends-Arch), libc-dev:$arch, libstdc++-dev:$arch")
    make_root --foreign "$arch" --hook "chroot \"\$1\" ${satisfy[*]@Q}" "build-$arch" "$host" build-essential \
      crossbuild-essential-"$arch"
  fi
}

# Debug symbol packages are left out: there is no debug archive to put them in.
export DEB_BUILD_OPTIONS="nocheck noautodbgsym"
started=$SECONDS
# The roots, made side by side on the first run.
declare -A roots
for arch in "${architectures[@]}"; do
  package_root "$arch" >"$work/root-$arch" &
  roots[$arch]=$!
done
for arch in "${architectures[@]}"; do
  wait "${roots[$arch]}" || { echo "no root to build the $arch packages in" >&2 && exit 1; }
  roots[$arch]=$(<"$work/root-$arch")
  rm "$work/root-$arch"
done
echo "roots ready after $((SECONDS - started)) s"
for arch in "${architectures[@]}"; do
  echo "=== $arch"
  started=$SECONDS
  root=${roots[$arch]}
  build=$(mktemp -d "$work/build-$arch.XXXXXX")
  builds+=("$build")
  copy_source "$build/src"
  if [[ $arch == "$host" ]]; then
    command="dpkg-buildpackage --build=binary -us -uc -Pnocheck"
  else
    command="dpkg-buildpackage -a$arch --build=any -us -uc -Pnocheck"
  fi
  in_root --bind "$PWD/$build" /build "$root" sh -c "cd /build/src && $command" >"$work/$arch.log" 2>&1 ||
    { tail -n 40 "$work/$arch.log" >&2; exit 1; }
  rm -f "$out"/*_"$arch".deb
  [[ $arch != "$host" ]] || rm -f "$out"/*_all.deb
  mv "$build"/*.deb "$out"/
  echo "built in $((SECONDS - started)) s"
done
ls "$out"
