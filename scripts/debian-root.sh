# Throwaway Debian 12 roots, made with debootstrap and kept between runs, in
# which packages are built and installed without touching this machine's own
# package database. Sourced by scripts/build-packages.sh and
# tests/check_packages.sh; needs root.
#
#   make_root DIR ARCH "FOREIGN_ARCHES" PACKAGE...   makes DIR unless it is
#                                                  already made for exactly this
#   in_root DIR COMMAND...                         runs COMMAND inside DIR
#
# A root is made again from scratch whenever its architectures or package list
# change. Whatever in_root mounts is unmounted when make_root is done or the
# calling script exits.

readonly debian_mirror=http://deb.debian.org/debian
debian_root_mounts=()

# Unmounts what in_root mounted inside $1, or everywhere without an argument.
unmount_roots() {
  local i kept=()
  for ((i = ${#debian_root_mounts[@]} - 1; i >= 0; i--)); do
    if [[ -z ${1-} || ${debian_root_mounts[i]} == "$1"/* ]]; then
      umount -l "${debian_root_mounts[i]}" || true
    else
      kept=("${debian_root_mounts[i]}" "${kept[@]}")
    fi
  done
  debian_root_mounts=("${kept[@]}")
}
trap unmount_roots EXIT

make_root() {
  local dir=$1 arch=$2 foreign=$3
  shift 3
  local recipe="$arch [$foreign] $*"
  if [[ -f $dir/.recipe && $(<"$dir/.recipe") == "$recipe" ]]; then
    return
  fi
  if findmnt --list --noheadings --output TARGET | grep -q "^$(realpath -m "$dir")/"; then
    echo "$dir has file systems mounted in it; not replacing it" >&2
    return 1
  fi
  rm -rf --one-file-system "$dir"
  mkdir -p "$dir"
  echo "=== debootstrap $arch into $dir"
  debootstrap --arch="$arch" --variant=minbase bookworm "$dir" "$debian_mirror" >"$dir.log" ||
    { tail -n 20 "$dir.log" >&2; return 1; }
  cat >"$dir/etc/apt/sources.list" <<EOF
deb $debian_mirror bookworm main
deb $debian_mirror bookworm-updates main
deb http://deb.debian.org/debian-security bookworm-security main
EOF
  local extra
  for extra in $foreign; do
    in_root "$dir" dpkg --add-architecture "$extra"
  done
  {
    in_root "$dir" apt-get update -q &&
      in_root "$dir" apt-get install -y -q --no-install-recommends "$@" &&
      in_root "$dir" apt-get clean
  } >>"$dir.log" 2>&1 || { tail -n 20 "$dir.log" >&2; return 1; }
  unmount_roots "$dir"
  echo "$recipe" >"$dir/.recipe"
}

in_root() {
  local dir=$1
  shift
  if ! mountpoint -q "$dir/proc"; then
    mount -t proc proc "$dir/proc"
    debian_root_mounts+=("$dir/proc")
  fi
  DEBIAN_FRONTEND=noninteractive LC_ALL=C.UTF-8 chroot "$dir" "$@"
}
