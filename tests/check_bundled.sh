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
#       after it ends; an unwritable directory gives the message naming the
#       property that sets another
#   check_bundled.sh parallel JAVA MICROCLOCK_JAR SHELLRUN_JAR
#       two JVMs started at once from the same jars both load them, each from
#       a directory of another name
#   check_bundled.sh noexec   JAVA MICROCLOCK_JAR SHELLRUN_JAR
#       with java.io.tmpdir on a tmpfs mounted noexec (in a user and mount
#       namespace of its own), loading fails with the message naming the
#       directory property, which then loads them. Ends with status 77 when
#       the namespace cannot be made (inside a chroot, for instance).
#   check_bundled.sh file     JAVA MICROCLOCK_JAR SHELLRUN_JAR MICROCLOCK_SO SHELLRUN_SO
#       the properties naming library files load those files (from plain
#       jars, which carry no copy); a missing file gives the message naming
#       the property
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

javac --release 17 -Xlint:all -Werror -cp "$jars" -d "$scratch/classes" "$here/../examples/java/Main.java"

# Runs Main with the JVM options given, then the command line that Main runs.
run() {
  local options=() command
  while [[ $1 != -- ]]; do
    options+=("$1")
    shift
  done
  command=$2
  "$java" -Xcheck:jni --enable-native-access=ALL-UNNAMED -Djava.library.path="$scratch/empty" \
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

case $mode in
  extract)
    output=$(run -- "$mapped; echo left:; find '$tmp' -mindepth 1; echo end")
    loaded "$output" || fail "$output"
    for library in microclock shellrun; do
      [[ $output =~ $tmp/$library-[^/]+/lib$library\.so\ \(deleted\) ]] ||
        fail "lib$library.so is not mapped from a deleted copy in $tmp: $output"
    done
    [[ $output == *$'left:\nend'* ]] || fail "left in $tmp while the JVM runs: $output"
    [[ -z $(left_behind "$tmp") ]] || fail "left in $tmp: $(left_behind "$tmp")"
    output=$(run -Djni.precisionclock.tmpdir="$scratch/missing" -- true) && fail "loaded: $output"
    [[ $output == *"UnsatisfiedLinkError: libmicroclock.so cannot be written into $scratch/missing ("*"); set -Djni.precisionclock.tmpdir to a directory this user may write."* ]] ||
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
  noexec)
    mkdir "$scratch/noexec"
    if ! unshare -rm mount -t tmpfs -o noexec tmpfs "$scratch/noexec" 2>"$scratch/unshare"; then
      echo "SKIP: no user and mount namespace here: $(cat "$scratch/unshare")"
      exit 77
    fi
    export scratch tmp java jars
    export -f run
    # shellcheck disable=SC2016 # expanded by the inner shell
    in_namespace='mount -t tmpfs -o noexec tmpfs "$scratch/noexec" && tmp=$scratch/noexec && run "$@"'
    output=$(unshare -rm bash -c "$in_namespace" bash -- true) && fail "loaded from noexec: $output"
    [[ $output == *"UnsatisfiedLinkError: libmicroclock.so cannot be loaded from $scratch/noexec, which does not allow mapping code (mounted noexec?); set -Djni.precisionclock.tmpdir to a directory that does."* ]] ||
      fail "noexec gives: $output"
    output=$(unshare -rm bash -c "$in_namespace" bash -Djni.precisionclock.tmpdir="$tmp" \
      -Djni.systemexec.tmpdir="$tmp" -- true) || fail "with the directory properties: $output"
    loaded "$output" || fail "with the directory properties: $output"
    ;;
  file)
    output=$(run -Djni.precisionclock.library="$5" -Djni.systemexec.library="$6" -- true) ||
      fail "with the file properties: $output"
    loaded "$output" || fail "with the file properties: $output"
    output=$(run -Djni.precisionclock.library="$scratch/none.so" -- true) && fail "loaded: $output"
    [[ $output == *"UnsatisfiedLinkError: libmicroclock.so cannot be loaded from $scratch/none.so, the file that -Djni.precisionclock.library names."* ]] ||
      fail "a missing file gives: $output"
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
