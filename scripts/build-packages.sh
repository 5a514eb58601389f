#!/usr/bin/env bash
# Builds every Debian package of the project with sbuild in its unshare mode,
# as Debian's build daemons do, each architecture in a fresh chroot unpacked
# from a tarball of this machine's Debian release that holds only
# build-essential. An architecture whose programs run on this machine (the
# binfmt column of cmake/architectures.tsv is -: amd64, i386) builds in a
# chroot of its own architecture; another is cross-built in this machine's
# (sbuild --host), with Debian's cross compilers and the JDK of this
# machine's architecture, so that nothing runs under emulation. sbuild
# installs the build dependencies of debian/control in the chroot (the
# cross ones too), builds with the profile nocheck (the test suite is left to
# scripts/test.sh) and runs lintian --pedantic there, which must find no
# error and no warning. The .deb files go into build/packages/, sbuild's logs
# and its configuration into build/packaging/.
#
# Left to this script is what sbuild does not do: the source package of the
# clone as git sees it, committed or not, with the upstream tarball that its
# format asks for and no upstream release gives; the tarballs, made with
# mmdebstrap on the first run and kept in the cache folder of
# scripts/debian-root.sh; the packages of each build gathered in one
# folder.
#
#   scripts/build-packages.sh [ARCH...]     (default: this machine's and
#                                            those that run natively beside
#                                            it, amd64 and i386; the amd64
#                                            build makes the all packages too)
#
# Builds the architectures one after the other, each logged in
# build/packaging/ARCH.log; runs of it side by side for other architectures
# (the proof's parts packages.ARCH, proof/CMakeLists.txt) share nothing but
# the tarballs, which one run makes at a time. Ends with status 1 when a
# build failed, after the end of its log. Runs as the user who started it:
# sbuild maps the chroot's users onto that user's subordinate ids, root's
# too (scripts/install-prerequisites.sh gives root some).
set -euo pipefail

# shellcheck source=scripts/debian-root.sh
source "$(dirname "$0")/debian-root.sh"
# shellcheck source=scripts/architectures.sh
source "$(dirname "$0")/architectures.sh"
cd "$(dirname "$0")/.."

out=build/packages
work=build/packaging
host=$(dpkg --print-architecture)
architectures=("$@")
if ((${#architectures[@]} == 0)); then
  # This machine's architecture and those that run natively beside it.
  architectures=("$host")
  for arch in $(testbed_companions "$host"); do
    [[ $(architecture_field "$arch" binfmt) != - ]] || architectures+=("$arch")
  done
fi
mkdir -p "$out" "$work"
scratch=$(mktemp -d "$work/build.XXXXXX")
trap 'rm -rf --one-file-system "$scratch"' EXIT

# What sbuild takes from a configuration file only: it fails a build whose
# packages lintian rejects. sbuild reads this file last, after
# /etc/sbuild/sbuild.conf and ~/.sbuildrc.
config=$PWD/$scratch/sbuild.conf
cat >"$config" <<'EOF'
# Written by scripts/build-packages.sh for its run of sbuild.
$lintian_require_success = 1;
1;
EOF

# Makes the source package of the clone in $1 and prints its .dsc. Its
# upstream tarball, which the format 3.0 (quilt) asks for, is the same files
# without debian/.
source_package() {
  local dir=$1 name version upstream
  name=$(dpkg-parsechangelog -S Source)
  version=$(dpkg-parsechangelog -S Version) && version=${version#*:}
  upstream=${version%-*}
  copy_source "$dir/$name-$upstream"
  tar --create --gzip --file="$dir/${name}_$upstream.orig.tar.gz" --exclude=./debian -C "$dir/$name-$upstream" .
  (cd "$dir/$name-$upstream" && dpkg-source --build .) >"$dir/source.log" 2>&1 ||
    { cat "$dir/source.log" >&2 && return 1; }
  echo "$dir/${name}_$version.dsc"
}

# The tarball that architecture $1 builds in: one of its own where its
# programs run here, else this machine's with $1 beside it, whose apt
# sources are then those that serve both (scripts/debian-root.sh).
chroot_tarball() {
  local arch=$1
  if [[ $(architecture_field "$arch" binfmt) == - ]]; then
    make_root --tarball "build-$arch" "$arch" build-essential
  else
    make_root --tarball --foreign "$arch" "build-$host-$arch" "$host" build-essential
  fi
}

# Debug symbol packages are left out: there is no debug archive to put them in.
export DEB_BUILD_OPTIONS="nocheck noautodbgsym"
# The Distribution of the .changes is the changelog's, as lintian wants.
# Autopkgtest is left to tests/check_packages.sh: its testbeds hold two
# architectures each (amd64 with i386, arm64 with armhf), which sbuild's
# run of autopkgtest in the build's chroot cannot give.
sbuild_options=(--chroot-mode=unshare --dist="$(dpkg-parsechangelog -S Distribution)" --profiles=nocheck
  --nolog --no-run-autopkgtest --no-run-piuparts
  --run-lintian --lintian-opt=--pedantic --lintian-opt=--display-info '--lintian-opt=--fail-on=error,warning'
  # These packages are built for the project's own users, not uploaded to
  # Debian, so there is no bug asking for them that the first release
  # could close.
  --lintian-opt=--suppress-tags=initial-upload-closes-no-bugs)

# Builds the packages of architecture $1 from the source package $2 into the
# folder $3, writing all it says to standard output; the amd64 build makes
# the all packages too.
build() {
  local arch=$1 dsc=$2 dir=$3 tarball options
  {
    tarball=$(chroot_tarball "$arch") || return
    if [[ $arch == "$host" ]]; then
      options=(--arch="$arch" --arch-all)
    elif [[ $(architecture_field "$arch" binfmt) == - ]]; then
      options=(--arch="$arch" --no-arch-all)
    else
      options=(--host="$arch" --no-arch-all)
    fi
    mkdir -p "$dir"
    SBUILD_CONFIG=$config sbuild "${sbuild_options[@]}" --chroot="$tarball" "${options[@]}" --build-dir="$dir" "$dsc"
  } 2>&1
}

started=$SECONDS
dsc=$(source_package "$scratch/source")
for arch in "${architectures[@]}"; do
  step=$SECONDS
  if ! build "$arch" "$dsc" "$scratch/$arch" >"$work/$arch.log"; then
    echo "=== the $arch build failed, the end of $work/$arch.log:" >&2
    tail -n 40 "$work/$arch.log" >&2
    exit 1
  fi
  rm -f "$out"/*_"$arch".deb
  [[ $arch != "$host" ]] || rm -f "$out"/*_all.deb
  mv "$scratch/$arch"/*.deb "$out"/
  echo "built $arch in $((SECONDS - step)) s (log: $work/$arch.log)"
done
echo "built ${architectures[*]} in $((SECONDS - started)) s"
ls "$out"
