# shellcheck shell=bash
# Throwaway Debian roots, made with mmdebstrap and kept between runs in this
# user's cache folder, outside any clone, so that every clone reuses them:
# $LINELENGTHS_CACHE, by default ~/.cache/linelengths-and-jni (for root
# /var/cache/linelengths-and-jni), under mmdebstrap/. A root takes its release
# from this machine's /etc/os-release and its mirror from this machine's apt
# sources (apt-get indextargets), unless told another release. Sourced by the
# scripts that build and test in roots, which run as the user who started
# them: mmdebstrap makes each root as a tarball in its unshare mode, and the
# root is unpacked and entered in a user namespace whose root is that user
# and whose other users are the user's subordinate ids, so that what a root
# writes into the clone stays the user's. Run as root, the same commands work
# without the user namespace.
#
#   make_root [--suite SUITE] [--foreign "ARCH..."] [--essential-hook HOOK]...
#     [--hook HOOK]... [--tarball] [--keep-tarball] [--vm-image]
#     NAME ARCH PACKAGE...
#                           prints the folder (with --tarball, the tarball)
#                           of a root of that recipe, making it first unless
#                           it is already made: mmdebstrap's minbase with the
#                           packages, the further architectures and each
#                           HOOK as an essential hook (run once the
#                           essential packages are installed, before the
#                           others) or a customize hook (run once all are).
#                           HOOK is "NAME ARGUMENT...": the hook
#                           scripts/hooks/NAME.sh, run by sh with the new
#                           root's folder as $1 and each ARGUMENT, a word
#                           as sh reads it, after it. A folder is unpacked
#                           from the tarball, which is then removed unless
#                           --keep-tarball keeps it, as made, for the callers
#                           that want both. With --vm-image, prints instead
#                           the ext4 image that debvm-create makes of the
#                           recipe for debvm-run, without an init system,
#                           a kernel of its choice or apt's lists: a hook
#                           puts in the init, and the recipe's packages or
#                           a hook the kernel
#   in_namespace COMMAND... runs COMMAND as root of that user namespace, in a
#                           mount and PID namespace of its own
#   root_mount DIR BWRAP_ARGUMENT...
#                           has every later in_root of the root DIR lay out
#                           these mounts of bwrap's inside it (--bind SOURCE
#                           PATH, --tmpfs PATH, --dev PATH, --proc PATH), in
#                           their order
#   in_root [--bind SOURCE PATH]... DIR COMMAND...
#                           runs COMMAND through bwrap inside the root DIR,
#                           with a /dev and a /proc of its own, what
#                           root_mount asked for and each SOURCE bound onto
#                           PATH inside the root, each made if missing
#   copy_source DIR         copies the clone as git sees it, committed or
#                           not, into DIR (made if missing)
#   apt_sources SUITE [ARCH...]
#                           prints the apt sources of SUITE on this machine's
#                           mirror, in one-line form, for a root of the
#                           architectures ARCH...
#   host_suite              the code name of this machine's release
#   openjdk_versions SUITE  the OpenJDK versions the project uses on a release,
#                           the one with JVMs for amd64 and i386 first; fails
#                           for a release the project does not support
#   proof_openjdk_versions SUITE
#                           the OpenJDK versions of a release that the project
#                           is not built on but whose JVMs run its bundled
#                           jars (scripts/test-jvms.sh): Debian 11 (bullseye)
#                           and unstable; fails for another
#   with_root_subids_first COMMAND...
#                           runs COMMAND; run by root, in a mount namespace
#                           where /etc/subuid and /etc/subgid list root's
#                           lines first, as Debian 12's unshare --map-auto
#                           needs for root
#   require_emulation FORMAT...
#                           fails, naming scripts/install-prerequisites.sh,
#                           unless this machine runs the programs of another
#                           architecture through each binfmt FORMAT of
#                           qemu-user-static (qemu-arm, qemu-aarch64)
#
# The root's name holds a hash of the whole mmdebstrap command line, every
# value in it expanded: the release, the mirrors, the architectures, the
# packages and the hooks, each with its script's text and its arguments, and
# for a VM's image debvm-create's own options. A changed recipe makes a new
# root, and a root is never reused for another. Roots of the same name and
# another recipe, unused for a day, are removed when a new one is made.

if ((EUID == 0)); then
  root_cache=${LINELENGTHS_CACHE:-/var/cache/linelengths-and-jni}
else
  root_cache=${LINELENGTHS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/linelengths-and-jni}
fi
debian_root_mounts=()
debian_root_hooks=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/hooks
# The subordinate ids that a user who runs scripts/test-release.sh needs in
# the first range of /etc/subuid and /etc/subgid: its newcomer maps onto ids
# 65536 to 131071 of the run's namespaces (scripts/hooks/newcomer.sh).
# shellcheck disable=SC2034 # read by the scripts that source this one
release_run_subids=131072

# Root maps onto the user who started the script and users 1 to 65535 onto
# that user's first range of subordinate ids, as autopkgtest's unshare
# backend maps them; mmdebstrap's tarballs unpack there with their owners.
in_namespace() {
  as_namespace_root unshare --mount --pid --fork -- "$@"
}

# Runs COMMAND as root of that user namespace, in no other namespace of its
# own.
as_namespace_root() {
  # chroot, pivot_root and the rest live in sbin, which a user's PATH lacks.
  local PATH=$PATH:/usr/sbin:/sbin
  if ((EUID == 0)); then
    "$@"
  else
    unshare --map-auto --map-root-user -- "$@"
  fi
}

# Debian 12's unshare --map-auto, which autopkgtest's unshare testbed runs,
# finds a user's subordinate ids by name, but for root it takes the first
# line of /etc/subuid and /etc/subgid whose name is no number, whoever's it
# is (it reads such a name as uid 0), and Debian 12's useradd and userdel
# may put another user's line there. Run by root, runs COMMAND in a mount
# namespace of its own where both files are copies with root's lines first,
# so that the namespaces COMMAND makes map root's own ids whatever the
# order of the files; the machine's files are left as they are. Run by
# another user, runs COMMAND as it is.
with_root_subids_first() {
  if ((EUID != 0)); then
    "$@"
    return
  fi
  local copies file
  copies=$(mktemp -d) || return
  for file in subuid subgid; do
    { grep '^root:' "/etc/$file" || true; grep -v '^root:' "/etc/$file" || true; } >"$copies/$file"
  done
  local status=0
  # shellcheck disable=SC2016 # expanded by the namespace's shell
  unshare --mount --propagation private -- sh -c 'mount --bind "$1/subuid" /etc/subuid &&
    mount --bind "$1/subgid" /etc/subgid && shift && exec "$@"' with-root-subids-first "$copies" "$@" || status=$?
  rm -rf "$copies"
  return "$status"
}

require_emulation() {
  local format
  for format in "$@"; do
    if [[ $(head -n 1 "/proc/sys/fs/binfmt_misc/$format" 2>/dev/null) != enabled ]]; then
      echo "this machine does not run $format programs: scripts/install-prerequisites.sh enables them" >&2
      return 1
    fi
  done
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

proof_openjdk_versions() {
  case $1 in
    bullseye) echo 11 17 ;;
    unstable) echo 8 11 ;;
    *)
      echo "Debian release $1 has no JVMs to prove the jars on: Debian 11 (bullseye) and unstable have" >&2
      return 1
      ;;
  esac
}

# Whether suite $1 is Debian's unstable one, which has neither updates nor
# security updates of its own.
unstable_suite() {
  [[ $1 == unstable || $1 == sid ]]
}

# The mirror of this machine's apt source for suite $1 with the component main.
host_mirror() {
  local sites
  sites=$(apt-get indextargets --format '$(SITE)' "Release: $1" "Component: main" "Identifier: Packages")
  echo "${sites%%$'\n'*}"
}

# The release's own suite and its updates from this machine's mirror, and,
# for a release the project supports, its security updates where this
# machine takes them and they serve every architecture of the root. Unstable
# has its own suite alone; Debian 11, whose security support has ended,
# takes its last point release, which a mirror keeps for every
# architecture, where its security archive may not. A root of an
# architecture the security archive leaves out (Debian 12's armel here)
# takes none of it: a package that is Multi-Arch: same, libc6 among them,
# must be of one version in every architecture of a root.
apt_sources() {
  local suite=$1 host mirror security
  shift
  host=$(host_suite)
  mirror=$(host_mirror "$host")
  [[ -n $mirror ]] || { echo "no apt source for $host main on this machine" >&2 && return 1; }
  echo "deb $mirror $suite main"
  ! unstable_suite "$suite" || return 0
  echo "deb $mirror $suite-updates main"
  openjdk_versions "$suite" >/dev/null 2>&1 || return 0
  security=$(host_mirror "$host-security")
  if [[ -n $security ]] && security_serves "$security" "$suite" "$@"; then
    echo "deb $security $suite-security main"
  fi
}

# Whether the security archive $1 serves suite $2 for every architecture
# $3...: this machine takes its lists of them, or the archive's Release file
# lists them. A Release that cannot be fetched serves none.
security_serves() {
  local archive=$1 suite=$2 listed release arch
  shift 2
  listed=$(apt-get indextargets --format '$(ARCHITECTURE)' "Release: $suite-security" "Identifier: Packages")
  for arch in "$@"; do
    [[ $'\n'$listed$'\n' == *$'\n'$arch$'\n'* ]] && continue
    release=$(mktemp)
    /usr/lib/apt/apt-helper download-file "$archive/dists/$suite-security/Release" "$release" >/dev/null 2>&1 &&
      listed=$(sed -n 's/^Architectures: //p' "$release" | tr ' ' '\n')
    rm -f "$release"
    break
  done
  for arch in "$@"; do
    [[ $'\n'$listed$'\n' == *$'\n'$arch$'\n'* ]] || return 1
  done
}

# mmdebstrap's hook option for make_root's option $1 (--essential-hook, or
# --hook for a customize hook) and HOOK $2 ("NAME ARGUMENT..."): the text
# of scripts/hooks/NAME.sh after a line that sets its arguments, the root's
# folder and then the ARGUMENTs, as running the file would. mmdebstrap runs
# a hook that is no file and holds shell metacharacters by sh, with the
# root's folder as $1. The text goes to mmdebstrap rather than the file's
# path, so that the command line, and the hash in the root's name with it,
# covers what the hook does and not where the clone is; and so that it
# reaches the hook where the file would not: mmdebstrap, run by a user other
# than root, runs its hooks as the user's first subordinate id, which may
# not read a clone in a private home.
hook_option() {
  local option=$1 name=${2%% *} arguments="" text
  [[ $option != --hook ]] || option=--customize-hook
  [[ $2 != *" "* ]] || arguments=" ${2#* }"
  [[ $name == +([[:alnum:]_-]) ]] || { echo "make_root: no hook's name in $2" >&2 && return 1; }
  text=$(<"$debian_root_hooks/$name.sh") || return
  # shellcheck disable=SC2016 # $1 is the new root, expanded by the hook's sh
  printf -- '%s=set -- "$1"%s\n%s' "$option" "$arguments" "$text"
}

make_root() {
  local suite architectures tarball="" keep="" image="" hook
  # dpkg need not sync each file it writes into a root that is thrown away
  # when anything goes wrong; the testbeds made from one install faster too.
  # apt builds its package cache in a mapping that it moves elsewhere when it
  # cannot grow it in place, and Debian 13's apt then reads through a pointer
  # into the old place: apt died so in every first install of the build
  # dependencies into an i386 root there. A mapping that starts larger than
  # the cache of the lists of every architecture a root holds never has to
  # grow; it costs address space only, as apt touches no page it does not
  # fill. The setting stays in the root's apt configuration, where sbuild's
  # runs of apt find it too.
  # mmdebstrap's unshare mode, whoever runs it: a user's mmdebstrap makes the
  # root in a user namespace of the user's subordinate ids, and root's in
  # namespaces of its own but the user one, so that nothing it mounts for
  # the install reaches this machine's mounts.
  local options=(--mode=unshare --variant=minbase --skip=cleanup/apt/lists --dpkgopt=force-unsafe-io
    '--aptopt=APT::Cache-Start "268435456"' --format=tar)
  suite=$(host_suite) || return
  while [[ $1 == --* ]]; do
    case $1 in
      --suite) suite=$2 && shift ;;
      --foreign) architectures=${2// /,} && shift ;;
      --hook | --essential-hook)
        hook=$(hook_option "$1" "$2") || return
        options+=("$hook") && shift
        ;;
      --tarball) tarball=yes ;;
      --keep-tarball) keep=yes ;;
      --vm-image) image=yes ;;
      *) echo "make_root: unknown option $1" >&2 && return 1 ;;
    esac
    shift
  done
  # A mirror may keep unstable as it was on one day, which its Release file
  # calls out of date a week later; a root of unstable takes it as it is.
  ! unstable_suite "$suite" || options+=('--aptopt=Acquire::Check-Valid-Until "false"')
  local name=$1 arch=$2
  shift 2
  local sources recipe dir
  local root_architectures=()
  IFS=, read -r -a root_architectures <<<"$arch${architectures:+,$architectures}"
  mapfile -t sources < <(apt_sources "$suite" "${root_architectures[@]}") || return
  ((${#sources[@]})) || return
  options+=("--architectures=$arch${architectures:+,$architectures}")
  (($#)) && options+=("--include=$(printf '%s,' "$@")")
  local image_options=()
  # debvm-create's own options, which the image's name covers too: no init
  # system (a hook gives it), no lists, and no kernel of its choice: the
  # recipe names the kernel as a package or installs it by a hook. Its own
  # would come first among the customize hooks, before any of the recipe's.
  local debvm_options=(--initsystem=none '--skip=kernel,packagelists')
  if [[ -n $image ]]; then
    # debvm-create chooses the format, and an image needs no apt lists.
    local option
    for option in "${options[@]}"; do
      [[ $option == @(--format=*|--skip=cleanup/apt/lists) ]] || image_options+=("$option")
    done
    options=(--vm-image "${debvm_options[@]}" "${image_options[@]}")
  fi
  recipe=$(printf '%s\0' "${options[@]}" "$suite" "${sources[@]}" | sha256sum)
  dir=$root_cache/mmdebstrap/$name-${recipe:0:12}
  mkdir -p "$root_cache/mmdebstrap"
  (
    # One process makes a root at a time; the others wait for it.
    flock 9
    if [[ -n $image ]]; then
      [[ -e $dir.ext4 ]] || build_root "$dir" ext4 debvm-create --release="$suite" --output="$dir.ext4.new" \
        "${debvm_options[@]}" -- "${image_options[@]}" "${sources[@]}" >&2 || exit
      exit
    fi
    if [[ ! -e $dir.tar ]] && [[ -n $tarball$keep || ! -e $dir ]]; then
      build_root "$dir" tar mmdebstrap "${options[@]}" "$suite" "$dir.tar.new" "${sources[@]}" >&2 || exit
    fi
    if [[ -z $tarball && ! -e $dir ]]; then
      unpack_root "$dir" >&2 || exit
      [[ -n $keep ]] || rm "$dir.tar"
    fi
  ) 9>"$dir.lock" || return
  touch "$dir.lock"
  if [[ -n $image ]]; then
    echo "$dir.ext4"
  else
    echo "$dir${tarball:+.tar}"
  fi
}

# Runs the command $3..., which makes $1.$2.new (the tarball, or the image),
# then moves that into place as $1.$2 and removes the roots of the same name
# and another recipe that no run has asked for in the last day.
build_root() {
  local dir=$1 format=$2 old
  shift 2
  echo "=== $1 into $dir.$format (log: $dir.log)"
  rm -f "$dir.$format.new"
  # mmdebstrap lays the root out in TMPDIR before it packs it. As root that
  # is the cache folder, not a /tmp that may be held in memory; a user's
  # subordinate ids may not reach into the user's home, so a user's stays.
  local tmp=${TMPDIR:-/tmp}
  ((EUID != 0)) || { tmp=$root_cache/mmdebstrap/tmp && mkdir -p "$tmp"; }
  TMPDIR=$tmp with_standard_fds_only "$@" >"$dir.log" 2>&1 || { tail -n 20 "$dir.log" >&2; return 1; }
  mv "$dir.$format.new" "$dir.$format"
  local hash='[0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f]'
  for old in "${dir%-*}"-$hash.lock; do
    old=${old%.lock}
    [[ $old != "$dir" && -e $old.lock && -z $(find "$old.lock" -mmin -1440) ]] || continue
    in_namespace rm -rf --one-file-system "$old" "$old.new"
    rm -f "$old.tar" "$old.ext4" "$old.log" "$old.lock"
  done
}

# Runs COMMAND with no descriptor open but the standard three. mmdebstrap
# hands apt the lowest descriptor it finds free, which apt names to dash in
# a hook ("cat >&N"), and dash names none above 9 ("Bad fd number"): under
# ctest, which leaves descriptors of its own open to a test, and a ctest
# inside the other release's run, none below 10 may be free.
with_standard_fds_only() {
  (
    local fd
    for fd in /proc/self/fd/*; do
      fd=${fd##*/}
      ((fd < 3)) || { exec {fd}>&-; } 2>/dev/null || true
    done
    exec "$@"
  )
}

# Unpacks the tarball $1.tar into the folder $1, in the user namespace that
# later enters it. Its device files are left out, as a user namespace may
# not make them: in_root binds this machine's /dev over the root's.
unpack_root() {
  local dir=$1
  echo "=== unpacking $dir.tar"
  in_namespace sh -c 'rm -rf --one-file-system "$1.new" && mkdir "$1.new" &&
    tar --exclude=./dev/* -C "$1.new" -x -f "$1.tar" && mkdir -p "$1.new/dev"' unpack "$dir" &&
    mv "$dir.new" "$dir"
}

copy_source() {
  mkdir -p "$1"
  git -c safe.directory="$PWD" ls-files -z --cached --others --exclude-standard |
    tar --null --files-from=- --create --file=- | tar --extract --file=- --directory="$1"
}

# Each entry: a root's folder, then bwrap's arguments for it, a line each.
root_mount() {
  debian_root_mounts+=("$(printf '%s\n' "$@")")
}

# bwrap enters the root: it lays out the root's mounts in namespaces of its
# own, so that the mounts of runs side by side in one root never meet, and
# they end with the command. It runs as root of the user namespace, whose
# capabilities it keeps, in the PID namespace whose /proc it sees: it reads
# its child's namespaces there.
in_root() {
  local binds=()
  while [[ $1 == --bind ]]; do
    binds+=(--bind "$2" "$3")
    shift 3
  done
  local dir=$1 mounts=() entry arguments
  shift
  for entry in "${debian_root_mounts[@]}"; do
    mapfile -t arguments <<<"$entry"
    [[ ${arguments[0]} != "$dir" ]] || mounts+=("${arguments[@]:1}")
  done
  # The command runs as root in the root, with root's PATH.
  DEBIAN_FRONTEND=noninteractive LC_ALL=C.UTF-8 PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    as_namespace_root bwrap --unshare-pid --die-with-parent --bind "$dir" / --dev /dev --proc /proc \
    "${mounts[@]}" "${binds[@]}" -- "$@"
}

