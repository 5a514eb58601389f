# shellcheck shell=bash
# Throwaway Debian roots, made with mmdebstrap and kept between runs in this
# machine's cache folder, outside any clone, so that every clone on the
# machine reuses them: $LINELENGTHS_CACHE, by default
# /var/cache/linelengths-and-jni, under mmdebstrap/. A root takes its release
# from this machine's /etc/os-release and its mirror from this machine's apt
# sources (apt-get indextargets), unless told another release. Sourced by the
# scripts that build and test in roots; needs root.
#
#   as_root "$0" "$@"       runs the calling script again through sudo unless
#                           it already runs as root, keeping the cache folder
#   as_user COMMAND...      runs COMMAND as the user who started sudo, or as
#                           root when root started the script, so that what it
#                           writes in the clone stays that user's
#   hand_back PATH...       gives PATH, and all below it, to that user
#   make_root [--suite SUITE] [--foreign "ARCH..."] [--hook COMMAND]...
#     [--tarball | --tarball-too] NAME ARCH PACKAGE...
#                           prints the folder (with --tarball, the tarball)
#                           of a root of that recipe, making it first unless
#                           it is already made: mmdebstrap's minbase with the
#                           packages, the further architectures and each
#                           COMMAND as a customize hook (run by sh with the
#                           new root's folder as $1); with --tarball-too, a
#                           tarball of the new folder is made beside it,
#                           FOLDER.tar, before anything runs in the folder
#   in_root DIR COMMAND...  runs COMMAND inside the root DIR
#   copy_source DIR         copies the clone as git sees it, committed or
#                           not, into DIR (made if missing)
#   root_mount DIR PATH MOUNT_ARGUMENT...
#                           mounts onto PATH inside the root DIR (a folder
#                           made if missing) with mount's arguments (--bind
#                           SOURCE, -t tmpfs tmpfs), unmounted when the
#                           calling script exits
#   apt_sources SUITE       prints the apt sources of SUITE on this machine's
#                           mirror, in one-line form
#   host_suite              the code name of this machine's release
#   openjdk_versions SUITE  the OpenJDK versions the project uses on a release,
#                           the one with JVMs for amd64 and i386 first; fails
#                           for a release the project does not support
#   enable_emulation FORMAT...
#                           lets this machine run the programs of another
#                           architecture through qemu-user-static (qemu-arm,
#                           qemu-aarch64): mounts binfmt_misc if it is not
#                           mounted and enables each binfmt FORMAT, inside
#                           roots too, and leaves both so, as installing
#                           qemu-user-static does
#
# The root's name holds a hash of the whole mmdebstrap command line, every
# value in it expanded: the release, the mirrors, the architectures, the
# packages and the hooks. A changed recipe makes a new root, and a root is
# never reused for another. Roots of the same name and another recipe, unused
# for a day, are removed when a new one is made. Whatever root_mount mounts is
# unmounted when the calling script exits.

root_cache=${LINELENGTHS_CACHE:-/var/cache/linelengths-and-jni}
debian_root_mounts=()

as_root() {
  local script=$1
  shift
  if [[ $(id -u) -ne 0 ]]; then
    exec sudo -- env LINELENGTHS_CACHE="$root_cache" "$script" "$@"
  fi
}

as_user() {
  if [[ -n ${SUDO_UID-} && $SUDO_UID != 0 ]]; then
    setpriv --reuid="$SUDO_UID" --regid="$SUDO_GID" --init-groups -- "$@"
  else
    "$@"
  fi
}

hand_back() {
  if [[ -n ${SUDO_UID-} && $SUDO_UID != 0 ]]; then
    chown -R "$SUDO_UID:$SUDO_GID" "$@" 2>/dev/null || true
  fi
}

host_suite() {
  local codename
  codename=$(sed -n 's/^VERSION_CODENAME=//p' /etc/os-release | tr -d '"')
  [[ -n $codename ]] || { echo "no VERSION_CODENAME in /etc/os-release" >&2 && return 1; }
  echo "$codename"
}

openjdk_versions() {
  case $1 in
    bookworm) echo 17 ;;
    # Debian 13's i386 OpenJDK 25 is the interpreter-only Zero VM.
    trixie) echo 21 25 ;;
    *)
      echo "Debian release $1 is not supported: Debian 12 (bookworm) and 13 (trixie) are" >&2
      return 1
      ;;
  esac
}

# The mirror of this machine's apt source for suite $1 with the component main.
host_mirror() {
  local sites
  sites=$(apt-get indextargets --format '$(SITE)' "Release: $1" "Component: main" "Identifier: Packages")
  echo "${sites%%$'\n'*}"
}

# The release's own suite and its updates from this machine's mirror, and its
# security updates where this machine takes them.
apt_sources() {
  local suite=$1 host mirror security
  host=$(host_suite)
  mirror=$(host_mirror "$host")
  [[ -n $mirror ]] || { echo "no apt source for $host main on this machine" >&2 && return 1; }
  security=$(host_mirror "$host-security")
  echo "deb $mirror $suite main"
  echo "deb $mirror $suite-updates main"
  if [[ -n $security ]]; then
    echo "deb $security $suite-security main"
  fi
}

binfmt_dir=/proc/sys/fs/binfmt_misc

# binfmt_misc belongs to the whole machine, not to one run: a format once
# enabled stays enabled, so that runs side by side, whatever their cache
# folders, never take the emulation away from each other. A machine-wide lock
# keeps two runs from registering the same format at once.
enable_emulation() {
  local format lock
  mkdir -p /run/lock
  exec {lock}>/run/lock/linelengths-binfmt.lock
  flock -x "$lock"
  if ! mountpoint -q "$binfmt_dir"; then
    mount -t binfmt_misc binfmt_misc "$binfmt_dir" || return
  fi
  for format in "$@"; do
    [[ -r $binfmt_dir/$format && $(head -n 1 "$binfmt_dir/$format") == enabled ]] && continue
    if [[ -e /var/lib/binfmts/$format ]]; then
      update-binfmts --enable "$format" || return
    elif [[ -e $binfmt_dir/$format ]]; then
      echo 1 >"$binfmt_dir/$format" || return
    else
      # Debian 13's qemu-user leaves its formats to systemd-binfmt, as files
      # in /usr/lib/binfmt.d that nothing reads without systemd.
      grep -hv '^#' "/usr/lib/binfmt.d/$format.conf" >"$binfmt_dir/register" || return
    fi
  done
  exec {lock}>&-
}

# Unmounts what root_mount mounted inside $1, or everywhere without an argument.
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
  local suite architectures format=directory
  # dpkg need not sync each file it writes into a root that is thrown away
  # when anything goes wrong; the testbeds made from one install faster too.
  # apt builds its package cache in a mapping that it moves elsewhere when it
  # cannot grow it in place, and Debian 13's apt then reads through a pointer
  # into the old place: apt-get satisfy died so in every first making of the
  # i386 build root there. A mapping that starts larger than the cache of
  # the lists of every architecture a root holds never has to grow; it costs
  # address space only, as apt touches no page it does not fill.
  local options=(--variant=minbase --skip=cleanup/apt/lists --dpkgopt=force-unsafe-io
    '--aptopt=APT::Cache-Start "268435456"')
  local tarball_too=""
  suite=$(host_suite) || return
  while [[ $1 == --* ]]; do
    case $1 in
      --suite) suite=$2 && shift ;;
      --foreign) architectures=${2// /,} && shift ;;
      --hook) options+=("--customize-hook=$2") && shift ;;
      --tarball) format=tar ;;
      --tarball-too) tarball_too=yes ;;
      *) echo "make_root: unknown option $1" >&2 && return 1 ;;
    esac
    shift
  done
  local name=$1 arch=$2
  shift 2
  local sources recipe dir
  mapfile -t sources < <(apt_sources "$suite") || return
  ((${#sources[@]})) || return
  options+=("--architectures=$arch${architectures:+,$architectures}" "--format=$format")
  (($#)) && options+=("--include=$(printf '%s,' "$@")")
  recipe=$(printf '%s\0' "${options[@]}" "$suite" "${sources[@]}" ${tarball_too:+--tarball-too} | sha256sum)
  dir=$root_cache/mmdebstrap/$name-${recipe:0:12}
  [[ $format == tar ]] && dir+=.tar
  mkdir -p "$root_cache/mmdebstrap"
  (
    # One process makes a root at a time; the others wait for it.
    flock 9
    [[ -e $dir ]] && exit
    build_root "$dir" "$tarball_too" mmdebstrap "${options[@]}" "$suite" "$dir.new" "${sources[@]}" >&2
  ) 9>"$dir.lock" || return
  touch "$dir.lock"
  echo "$dir"
}

# Runs the mmdebstrap command $3... into $1.new, with $2 non-empty tars it up
# as $1.tar, then moves it into place as $1.
build_root() {
  local dir=$1 tarball_too=$2 old
  shift 2
  echo "=== mmdebstrap into $dir (log: $dir.log)"
  rm -rf --one-file-system "$dir.new"
  {
    "$@" && { [[ -z $tarball_too ]] || tar --numeric-owner -C "$dir.new" -c -f "$dir.tar" .; }
  } >"$dir.log" 2>&1 || { tail -n 20 "$dir.log" >&2; return 1; }
  mv "$dir.new" "$dir"
  # The roots of the same name and another recipe that no run has asked for
  # in the last day are no longer needed.
  local hash='[0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f]'
  for old in "${dir%-*}"-$hash{,.tar}.lock; do
    old=${old%.lock}
    [[ $old != "$dir" && -e $old && -z $(find "$old.lock" -mmin -1440) ]] || continue
    rm -rf --one-file-system "$old" "$old.tar" "$old.log" "$old.lock"
  done
}

copy_source() {
  mkdir -p "$1"
  git -c safe.directory="$PWD" ls-files -z --cached --others --exclude-standard |
    tar --null --files-from=- --create --file=- | tar --extract --file=- --directory="$1"
}

root_mount() {
  local dir=$1 path=$2
  shift 2
  [[ -e $dir$path ]] || mkdir -p "$dir$path"
  mount "$@" "$dir$path" || return
  debian_root_mounts+=("$dir$path")
}

# Each command gets a mount and PID namespace of its own with its own /proc,
# so that runs side by side in one root never unmount each other's.
in_root() {
  local dir=$1
  shift
  DEBIAN_FRONTEND=noninteractive LC_ALL=C.UTF-8 unshare --mount --pid --fork --mount-proc="$dir/proc" \
    chroot "$dir" "$@"
}
