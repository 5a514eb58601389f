# shellcheck shell=bash
# Throwaway Debian roots, made with debootstrap and kept between runs in this
# machine's cache folder, outside any clone, so that every clone on the
# machine reuses them: $LINELENGTHS_CACHE, by default
# /var/cache/linelengths-and-jni. A root takes its release from this
# machine's /etc/os-release and its mirror from this machine's apt sources,
# unless told another release. Sourced by the scripts that build and test in
# roots; needs root.
#
#   as_root "$0" "$@"       runs the calling script again through sudo unless
#                           it already runs as root, keeping the cache folder
#                           and ARM_PACKAGES
#   as_user COMMAND...      runs COMMAND as the user who started sudo, or as
#                           root when root started the script, so that what it
#                           writes in the clone stays that user's
#   hand_back PATH...       gives PATH, and all below it, to that user
#   make_root [--suite SUITE] [--foreign "ARCH..."] [--setup FUNCTION] \
#     [--key TEXT] NAME ARCH PACKAGE...
#                           prints the folder of a root of that recipe, making
#                           it first unless it is already made; FUNCTION is
#                           run with the new root's folder as its argument
#                           once the packages are in; TEXT is whatever else
#                           the root depends on (a file the setup reads)
#   in_root DIR COMMAND...  runs COMMAND inside the root DIR
#   root_mount DIR PATH MOUNT_ARGUMENT...
#                           mounts onto PATH inside the root DIR (a folder
#                           made if missing) with mount's arguments (--bind
#                           SOURCE, -t tmpfs tmpfs), unmounted as in_root's
#                           mounts are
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
#                           roots too; restore_emulation puts both back as
#                           they were once no other script uses them, and
#                           the calling script's exit does when it keeps the
#                           trap set here
#
# The recipe (release, mirrors, architectures, packages, the text of the
# setup function and the key) is hashed into the root's folder name, so a
# changed recipe, another release among them, makes a new root, and a root is
# never reused for another. Roots of the same name and another recipe, unused
# for a day, are removed when a new one is made. Whatever in_root mounts is
# unmounted when make_root is done or the calling script exits.

root_cache=${LINELENGTHS_CACHE:-/var/cache/linelengths-and-jni}
debian_root_mounts=()

as_root() {
  local script=$1
  shift
  if [[ $(id -u) -ne 0 ]]; then
    exec sudo -- env LINELENGTHS_CACHE="$root_cache" ARM_PACKAGES="${ARM_PACKAGES:-1}" "$script" "$@"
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

# The URI of this machine's apt source for suite $1 with the component main,
# read from the one-line and the deb822 source files alike.
host_mirror() {
  local lists=(/etc/apt/sources.list /etc/apt/sources.list.d/*.list)
  local stanzas=(/etc/apt/sources.list.d/*.sources)
  {
    awk -v suite="$1" '
      $1 == "deb" {
        sub(/^deb[ \t]+(\[[^]]*\][ \t]+)?/, "")
        if ($2 == suite)
          for (i = 3; i <= NF; i++) if ($i == "main") { print $1; exit }
      }' "${lists[@]}" 2>/dev/null
    # One stanza a record; the field names are matched without regard to case.
    awk -v suite="$1" -v RS= '
      {
        types = uris = suites = components = ""
        n = split($0, lines, "\n")
        for (i = 1; i <= n; i++) {
          line = lines[i]
          key = tolower(substr(line, 1, index(line, ":")))
          value = " " substr(line, index(line, ":") + 1) " "
          gsub(/[ \t]+/, " ", value)
          if (key == "types:") types = value
          else if (key == "uris:") uris = value
          else if (key == "suites:") suites = value
          else if (key == "components:") components = value
        }
        split(uris, uri, " ")
        if (types ~ / deb / && suites ~ (" " suite " ") && components ~ / main /) { print uri[1]; exit }
      }' "${stanzas[@]}" 2>/dev/null
  } | head -n 1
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
binfmt_lock=""

# Scripts that run at the same time share the emulation: each holds a shared
# lock on the cache folder's binfmt.lock while it runs, and the last one to
# leave puts back the state that the first one found, which the state file
# beside the lock records (the word mounted when binfmt_misc was mounted for
# it, then the formats enabled for it: through binfmt-support by name, or
# enabled: or registered: and the name where the kernel was told directly).
enable_emulation() {
  local format state=$root_cache/binfmt.state
  mkdir -p "$root_cache"
  [[ -n $binfmt_lock ]] || exec {binfmt_lock}>"$root_cache/binfmt.lock"
  flock -x "$binfmt_lock"
  if ! mountpoint -q "$binfmt_dir"; then
    mount -t binfmt_misc binfmt_misc "$binfmt_dir" || return
    echo mounted >>"$state"
  fi
  for format in "$@"; do
    [[ -r $binfmt_dir/$format && $(head -n 1 "$binfmt_dir/$format") == enabled ]] && continue
    if [[ -e /var/lib/binfmts/$format ]]; then
      update-binfmts --enable "$format" || return
      echo "$format" >>"$state"
    elif [[ -e $binfmt_dir/$format ]]; then
      echo 1 >"$binfmt_dir/$format" || return
      echo "enabled:$format" >>"$state"
    else
      # Debian 13's qemu-user leaves its formats to systemd-binfmt, as files
      # in /usr/lib/binfmt.d that nothing reads without systemd.
      grep -hv '^#' "/usr/lib/binfmt.d/$format.conf" >"$binfmt_dir/register" || return
      echo "registered:$format" >>"$state"
    fi
  done
  flock -s "$binfmt_lock"
}

restore_emulation() {
  local word state=$root_cache/binfmt.state
  [[ -n $binfmt_lock ]] || return 0
  if flock -x -n "$binfmt_lock" && [[ -f $state ]]; then
    for word in $(tac "$state"); do
      case $word in
        mounted) umount "$binfmt_dir" || true ;;
        enabled:*) echo 0 >"$binfmt_dir/${word#*:}" || true ;;
        registered:*) echo -1 >"$binfmt_dir/${word#*:}" || true ;;
        *) update-binfmts --disable "$word" || true ;;
      esac
    done
    rm -f "$state"
  fi
  exec {binfmt_lock}>&-
  binfmt_lock=""
}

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
trap 'unmount_roots; restore_emulation' EXIT

make_root() {
  local suite foreign="" setup="" key=""
  suite=$(host_suite) || return
  while [[ $1 == --* ]]; do
    case $1 in
      --suite) suite=$2 ;;
      --foreign) foreign=$2 ;;
      --setup) setup=$2 ;;
      --key) key=$2 ;;
      *) echo "make_root: unknown option $1" >&2 && return 1 ;;
    esac
    shift 2
  done
  local name=$1 arch=$2
  shift 2
  local sources recipe dir
  sources=$(apt_sources "$suite") || return
  recipe=$(printf '%s\n' "$suite" "$sources" "$arch" "[$foreign]" "$*" "$(declare -f "${setup:-true}")" "$key" |
    sha256sum)
  dir=$root_cache/roots/$name-${recipe:0:12}
  mkdir -p "$root_cache/roots"
  (
    # One process makes a root at a time; the others wait for it.
    flock 9
    [[ -f $dir/.made ]] && exit
    build_root "$dir" "$suite" "$arch" "$foreign" "$setup" "$sources" "$@" >&2
  ) 9>"$dir.lock" || return
  touch "$dir.lock"
  echo "$dir"
}

add_architectures() {
  local extra
  for extra in $2; do
    in_root "$1" dpkg --add-architecture "$extra" || return
  done
}

# Makes the root $1 in $1.new, then moves it into place.
build_root() {
  local dir=$1 suite=$2 arch=$3 foreign=$4 setup=$5 sources=$6
  shift 6
  local new=$dir.new mirror old
  mirror=$(awk 'NR == 1 { print $2 }' <<<"$sources")
  echo "=== debootstrap $suite $arch into $dir (log: $dir.log)"
  rm -rf --one-file-system "$new"
  mkdir -p "$new"
  {
    debootstrap --arch="$arch" --variant=minbase "$suite" "$new" "$mirror" &&
      echo "$sources" >"$new/etc/apt/sources.list" &&
      add_architectures "$new" "$foreign" &&
      in_root "$new" apt-get update -q &&
      in_root "$new" apt-get install -y -q --no-install-recommends "$@" &&
      { [[ -z $setup ]] || "$setup" "$new"; } &&
      in_root "$new" apt-get clean
  } >"$dir.log" 2>&1 || { unmount_roots "$new"; tail -n 20 "$dir.log" >&2; return 1; }
  unmount_roots "$new"
  touch "$new/.made"
  mv "$new" "$dir"
  # The roots of the same name and another recipe that no run has asked for
  # in the last day are no longer needed.
  for old in "${dir%-*}"-*/; do
    old=${old%/}
    [[ $old != "$dir" && -f $old/.made && -z $(find "$old.lock" -mmin -1440 2>/dev/null) ]] || continue
    rm -rf --one-file-system "$old" "$old.log" "$old.lock"
  done
}

root_mount() {
  local dir=$1 path=$2
  shift 2
  [[ -e $dir$path ]] || mkdir -p "$dir$path"
  mount "$@" "$dir$path" || return
  debian_root_mounts+=("$dir$path")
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
