#!/usr/bin/env bash
# Checks how the bundled jars, which carry their native libraries, load them
# in a JVM with no library path of use (an empty one, so that libraries
# installed on the machine stay out of it), running examples/java/Main.java
# with -Xcheck:jni and native access enabled; a WARNING line fails a check.
# Leaves nothing behind.
#
#   check_bundled.sh extract  JAVA MICROCLOCK_JAR SHELLRUN_JAR
#       each library is mapped from a deleted copy in a directory of its own
#       under java.io.tmpdir, which is empty again while the JVM runs and
#       after it ends, the directories that killed runs left there removed
#       too; an unwritable directory gives the message naming the properties
#       that set another
#   check_bundled.sh parallel JAVA MICROCLOCK_JAR SHELLRUN_JAR
#       two JVMs started at once from the same jars both load them, each from
#       a directory of another name
#   check_bundled.sh noexec   JAVA MICROCLOCK_JAR SHELLRUN_JAR
#       with java.io.tmpdir on a tmpfs mounted noexec (in a user and mount
#       namespace of its own), loading fails with the message naming the
#       directory properties, which then load them. Ends with status 77 when
#       the namespace cannot be made (inside a chroot, for instance) or when
#       not run by root.
#   check_bundled.sh full     JAVA MICROCLOCK_JAR SHELLRUN_JAR
#       with java.io.tmpdir on a tmpfs too small for the copy (in a user and
#       mount namespace of its own), loading fails with the message that says
#       the directory is full. Ends with status 77 as noexec does.
#   check_bundled.sh directories JAVA MICROCLOCK_JAR SHELLRUN_JAR
#       a directory that another user could change (one of another user's,
#       named by the user's name, one that others may write and is not
#       sticky, or one under such a directory) is refused with the message
#       naming the properties, and nothing is written into it; a sticky one
#       and a relative one serve, and in the sticky one the other user's
#       directory of the loader's naming stays. Needs root and useradd, for a
#       throwaway user that it removes again; ends with status 77 without
#       them.
#   check_bundled.sh file     JAVA MICROCLOCK_JAR SHELLRUN_JAR MICROCLOCK_SO SHELLRUN_SO
#       the properties naming library files load those files (from plain
#       jars, which carry no copy), a relative name too; a missing file gives
#       the message naming the property and the JVM's reason, which stays
#       with the error as a suppressed one; a plain jar with no library on
#       java.library.path says so, and a file of the library's name there
#       that is no library gives the JVM's reason
#   check_bundled.sh foreign  JAVA MICROCLOCK_JAR SHELLRUN_JAR CARRIED OWN
#       a JVM whose platform OWN the jars lack is told that they carry the
#       libraries for CARRIED only
set -euo pipefail

mode=$1 java=$2 microclock_jar=$(realpath "$3") shellrun_jar=$(realpath "$4")
jars=$microclock_jar:$shellrun_jar
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/classes" "$scratch/empty" "$scratch/tmp"
tmp=$scratch/tmp

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

javac "@$here/../java/javac.args" -cp "$jars" -d "$scratch/classes" "$here/../examples/java/Main.java"
# The checks' options for this JVM, one a line.
check_options=$("$here/../scripts/check-options.sh" "$java")

# Runs Main with the checks' options and the JVM options given, then the
# command line that Main runs.
run() {
  local options=() checks command
  mapfile -t checks < <(printf '%s' "$check_options")
  while [[ $1 != -- ]]; do
    options+=("$1")
    shift
  done
  command=$2
  "$java" "${checks[@]}" -Djava.library.path="$scratch/empty" \
    -Djava.io.tmpdir="$tmp" "${options[@]}" -cp "$scratch/classes:$jars" Main "$command" 2>&1
}

# Main read the clock, and the command ended with status 0.
loaded() {
  [[ $1 == *"period: "[0-9]*"raw status 0: exit code 0" && $1 != *WARNING* ]]
}

# The shell's parent is the JVM: its mappings name the deleted copies.
mapped='grep -o "/[^ ]*\.so (deleted)" /proc/$PPID/maps | sort -u'

left_behind() {
  find "$1" -mindepth 1 | head -n 5
}

# The message of the first line of output that starts with the prefix given
# and an UnsatisfiedLinkError: what the JVM said in a cause or a suppressed
# error.
reason() {
  sed -n "s/^[[:space:]]*$1java\.lang\.UnsatisfiedLinkError: //p" <<<"$2" | head -n 1
}

# A directory property that makes both libraries' copies go under a directory.
both_under() {
  echo "-Djni.precisionclock.tmpdir=$1" "-Djni.systemexec.tmpdir=$1"
}

# How a message that asks for another directory names the properties.
another_directory="set -Djava.io.tmpdir, or -Djni.precisionclock.tmpdir for libmicroclock.so alone,"

# Runs Main as run does, with java.io.tmpdir on a new tmpfs mounted with the
# options given ($1), in a user and mount namespace of its own.
on_tmpfs() {
  # shellcheck disable=SC2016 # expanded by the inner shell
  unshare -rm bash -c 'mount -t tmpfs -o "$1" tmpfs "$scratch/mounted" && tmp=$scratch/mounted && shift && run "$@"' \
    bash "$@"
}

case $mode in
  extract)
    # As killed runs leave them: an empty directory, part of a copy, a lock
    # no run holds, and a removal cut short.
    mkdir -m 0700 "$tmp/microclock-101" "$tmp/shellrun-102" "$tmp/microclock-103" "$tmp/shellrun-104.removed"
    head -c 100 "$microclock_jar" >"$tmp/shellrun-102/libshellrun.so"
    : >"$tmp/microclock-103/lock"
    : >"$tmp/shellrun-104.removed/libshellrun.so"
    output=$(run -- "$mapped; echo left:; find '$tmp' -mindepth 1 -not -name '*-10[1-4]*'; echo end")
    loaded "$output" || fail "$output"
    for library in microclock shellrun; do
      [[ $output =~ $tmp/$library-[^/]+/lib$library\.so\ \(deleted\) ]] ||
        fail "lib$library.so is not mapped from a deleted copy in $tmp: $output"
    done
    [[ $output == *$'left:\nend'* ]] || fail "left in $tmp while the JVM runs: $output"
    [[ -z $(left_behind "$tmp") ]] || fail "left in $tmp: $(left_behind "$tmp")"
    output=$(run -Djni.precisionclock.tmpdir="$scratch/missing" -- true) && fail "loaded: $output"
    [[ $output == *"UnsatisfiedLinkError: libmicroclock.so cannot be written into $scratch/missing ("*"); $another_directory to a directory this user may write."* ]] ||
      fail "an unwritable directory gives: $output"
    ;;
  parallel)
    run -- "$mapped" >"$scratch/first" &
    first=$!
    run -- "$mapped" >"$scratch/second" &
    second=$!
    wait "$first" || fail "first JVM: $(cat "$scratch/first")"
    wait "$second" || fail "second JVM: $(cat "$scratch/second")"
    loaded "$(cat "$scratch/first")" || fail "first JVM: $(cat "$scratch/first")"
    loaded "$(cat "$scratch/second")" || fail "second JVM: $(cat "$scratch/second")"
    copies=$(cat "$scratch/first" "$scratch/second" | grep -c "^$tmp/microclock-[^/]*/libmicroclock\.so (deleted)$" || true)
    distinct=$(cat "$scratch/first" "$scratch/second" | grep "^$tmp/microclock-" | sort -u | wc -l)
    [[ $copies == 2 && $distinct == 2 ]] ||
      fail "the two JVMs did not map copies of their own: $(cat "$scratch/first" "$scratch/second")"
    [[ -z $(left_behind "$tmp") ]] || fail "left in $tmp: $(left_behind "$tmp")"
    ;;
  noexec | full)
    # In the user namespace of any user but root, / and /tmp belong to an
    # unmapped user, so the loader refuses them before it tries the copy.
    if [[ $(id -u) != 0 ]]; then
      echo "SKIP: only root's user namespace sees / and /tmp as root's, which the copy's directory needs"
      exit 77
    fi
    mkdir "$scratch/mounted"
    if ! unshare -rm mount -t tmpfs tmpfs "$scratch/mounted" 2>"$scratch/unshare"; then
      echo "SKIP: no user and mount namespace here: $(cat "$scratch/unshare")"
      exit 77
    fi
    export scratch tmp java jars here check_options
    export -f run
    if [[ $mode == noexec ]]; then
      output=$(on_tmpfs noexec -- true) && fail "loaded from noexec: $output"
      [[ $output == *"UnsatisfiedLinkError: libmicroclock.so cannot be loaded from $scratch/mounted, which does not allow mapping code (mounted noexec?); $another_directory to a directory that does."* ]] ||
        fail "noexec gives: $output"
      output=$(on_tmpfs noexec -Djni.precisionclock.tmpdir="$tmp" -Djni.systemexec.tmpdir="$tmp" -- true) ||
        fail "with the directory properties: $output"
      loaded "$output" || fail "with the directory properties: $output"
    else
      # One page, less than either library.
      output=$(on_tmpfs size=4k -- true) && fail "loaded from a full directory: $output"
      [[ $output == *"UnsatisfiedLinkError: libmicroclock.so cannot be written into $scratch/mounted, which is full ("[0-9]*" bytes free, "[0-9]*" needed); free some space there, or $another_directory to a directory with room."* ]] ||
        fail "a full directory gives: $output"
    fi
    ;;
  directories)
    if [[ $(id -u) != 0 ]]; then
      echo "SKIP: only root can make a throwaway user and give directories to it"
      exit 77
    fi
    other=check-bundled-$$
    # ctest runs one such check at a time (RESOURCE_LOCK user-database), as
    # useradd and userdel fail at once while another holds their lock.
    useradd --system --no-create-home --shell /usr/sbin/nologin "$other" 2>"$scratch/useradd" || {
      echo "SKIP: useradd cannot make a user here: $(cat "$scratch/useradd")"
      exit 77
    }
    # shellcheck disable=SC2064 # the names are fixed now
    trap "userdel '$other'; rm -rf '$scratch'" EXIT
    # Each refused directory, its mode and owner, and the reason given.
    mkdir -m 0755 "$scratch/open"
    while IFS='|' read -r name mode owner why; do
      dir=$scratch/$name
      mkdir -p "$dir"
      chown "$owner" "$dir"
      chmod "$mode" "$dir"
      why=${why//@dir@/$dir}
      # shellcheck disable=SC2046 # two options
      output=$(run $(both_under "$dir") -- true) && fail "loaded from $name: $output"
      [[ $output == *"UnsatisfiedLinkError: libmicroclock.so is not copied into $dir, since $why; $another_directory to a directory that only this user and root can change."* ]] ||
        fail "$name gives: $output"
      [[ -z $(left_behind "$dir") ]] || fail "written into $name: $(left_behind "$dir")"
    done <<CASES
theirs-open|0777|$other|@dir@ belongs to user $other
theirs-private|0700|$other|@dir@ belongs to user $other
theirs-sticky|1777|$other|@dir@ belongs to user $other
open|0777|root|other users may write @dir@ (mode 777) and it is not sticky
group|0770|root|other users may write @dir@ (mode 770) and it is not sticky
open/private|0700|root|other users may write ${scratch}/open (mode 777) and it is not sticky
CASES
    mkdir -m 1777 "$scratch/sticky" "$scratch/relative"
    # The other user's directory of the loader's naming stays; this user's,
    # which no run holds, goes.
    mkdir -m 0700 "$scratch/sticky/microclock-201" "$scratch/sticky/microclock-202"
    chown "$other" "$scratch/sticky/microclock-201"
    # shellcheck disable=SC2046 # two options
    output=$(run $(both_under "$scratch/sticky") -- true) || fail "sticky: $output"
    loaded "$output" || fail "sticky: $output"
    [[ $(find "$scratch/sticky" -mindepth 1) == "$scratch/sticky/microclock-201" &&
      $(stat -c %U "$scratch/sticky/microclock-201") == "$other" ]] ||
      fail "in sticky, not the other user's directory alone: $(find "$scratch/sticky" -mindepth 1 -ls)"
    output=$(cd "$scratch/relative" && run -Djava.io.tmpdir=. -- true) || fail "relative: $output"
    loaded "$output" || fail "relative: $output"
    output=$(cd "$scratch/relative" && run -Djni.precisionclock.tmpdir= -Djni.systemexec.tmpdir= -- true) ||
      fail "empty: $output"
    loaded "$output" || fail "empty: $output"
    ;;
  file)
    microclock_so=$(realpath "$5") shellrun_so=$(realpath "$6")
    output=$(run -Djni.precisionclock.library="$microclock_so" -Djni.systemexec.library="$shellrun_so" -- true) ||
      fail "with the file properties: $output"
    loaded "$output" || fail "with the file properties: $output"
    output=$(cd "$(dirname "$microclock_so")" && run -Djni.precisionclock.library="$(basename "$microclock_so")" \
      -Djni.systemexec.library="$shellrun_so" -- true) || fail "with a relative file: $output"
    loaded "$output" || fail "with a relative file: $output"
    output=$(run -Djni.precisionclock.library="$scratch/none.so" -- true) && fail "loaded: $output"
    why=$(reason "Suppressed: " "$output")
    [[ -n $why && $output == *"UnsatisfiedLinkError: libmicroclock.so cannot be loaded from $scratch/none.so, the file that -Djni.precisionclock.library names: $why."* ]] ||
      fail "a missing file gives: $output"
    output=$(run -- true) && fail "loaded: $output"
    [[ $output == *"UnsatisfiedLinkError: libmicroclock.so is not on java.library.path, and this jar carries no copy of it."* ]] ||
      fail "a plain jar with no library gives: $output"
    mkdir "$scratch/broken"
    echo "no library" >"$scratch/broken/libmicroclock.so"
    output=$("$java" -Djava.library.path="$scratch/broken" -cp "$scratch/classes:$jars" Main true 2>&1) &&
      fail "loaded: $output"
    why=$(reason "Caused by: " "$output")
    [[ -n $why && $output == *"UnsatisfiedLinkError: libmicroclock.so is in $scratch/broken, on java.library.path, but cannot be loaded: $why."* ]] ||
      fail "a file that is no library gives: $output"
    ;;
  foreign)
    output=$(run -- true) && fail "loaded: $output"
    [[ $output == *"UnsatisfiedLinkError: libmicroclock.so cannot be loaded: the jar carries it for $5 only, not for this JVM's $6."* ]] ||
      fail "a JVM the jar lacks gives: $output"
    ;;
  *)
    fail "unknown mode $mode"
    ;;
esac
echo "ok"
