#!/usr/bin/env bash
# Checks that the proof's scripts refuse a build tree that was built for
# another purpose than theirs, before they do anything with it, so that no
# part passes having checked nothing: scripts/test-vm.sh an emulated tree
# that was not built with its JUnit suites in its JVMs, and
# scripts/build-maven.sh a tree older than the source, or one built without
# the flags of its architecture's oldest processors. Runs the scripts in a
# scratch copy of the source tree, on trees that hold only the files they
# look at, and leaves nothing behind.
#
#   check_handoffs.sh SOURCE_DIR
#
# Ends with status 1, naming the script, when one took a tree it should have
# refused or refused it for another reason.
set -euo pipefail

source_dir=$(realpath "${1:?usage: check_handoffs.sh SOURCE_DIR}")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
copy=$scratch/source
mkdir "$copy"
# shellcheck source=scripts/debian-root.sh
(cd "$source_dir" && source scripts/debian-root.sh && copy_source "$copy")
# The copy is a clone of its own, so that the scripts see it as git does,
# and its files are older than the trees made below.
git -C "$copy" init -q && git -C "$copy" add -A
find "$copy" -exec touch -h -d '10 minutes ago' {} +
export LINELENGTHS_CACHE=$scratch/cache

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# A tree of preset $1 that holds build-facts with the lines $2..., built
# (its stamp) a minute ago.
tree() {
  local tree=$copy/build/$1
  shift
  mkdir -p "$tree"
  printf '%s\n' version=1.0.0 "$@" >"$tree/build-facts"
  touch -d '1 minute ago' "$tree/built-stamp"
}

# Runs the command $2... in the copy, which must end with status 1 saying $1.
refused() {
  local said=$1 output status=0
  shift
  output=$(cd "$copy" && "$@" 2>&1) || status=$?
  [[ $status == 1 && $output == *"$said"* ]] || fail "$* ended with status $status, not refusing with \"$said\": $output"
  echo "ok: $* refuses: ${output##*$'\n'}"
}

# The VM: an emulated tree of CI's run, with no JVM, and one that an earlier
# configure with its JVMs left java-check.args in.
tree armhf java-root= jdks= jni-oldest-cpus=ON
refused "was not built with its JUnit suites in armhf JVMs" scripts/test-vm.sh armhf
touch "$copy/build/armhf/java-check.args"
refused "was not built with its JUnit suites in armhf JVMs" scripts/test-vm.sh armhf
[[ ! -e $LINELENGTHS_CACHE ]] || fail "scripts/test-vm.sh made $(find "$LINELENGTHS_CACHE" -mindepth 1 | head -n 3) before it refused"

# The Maven layout: a tree older than a file of the source, one that was
# never built to the end, and an armhf tree built without JNI_OLDEST_CPUS.
rm -rf "$copy/build"
tree default java-root= "jdks=java-17-openjdk-amd64" jni-oldest-cpus=OFF
touch "$copy/microclock/microclock.cpp"
refused "build/default is older than microclock/microclock.cpp" scripts/build-maven.sh
touch -d '2 minutes ago' "$copy/microclock/microclock.cpp"
rm "$copy/build/default/built-stamp"
refused "build/default was not built to the end" scripts/build-maven.sh
touch -d '1 minute ago' "$copy/build/default/built-stamp"
tree armhf java-root= jdks= jni-oldest-cpus=OFF
refused "build/armhf was built without JNI_OLDEST_CPUS" scripts/build-maven.sh
[[ ! -e $copy/build/maven ]] || fail "scripts/build-maven.sh laid out build/maven before it refused"
echo "ok"
