#!/usr/bin/env bash
# Checks what users get from `cmake --install`: the tree it writes, by its
# contents and by running the program.
#
#   check_install.sh tree BUILD_DIR TRIPLET
set -euo pipefail

mode=$1 build=$2 triplet=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

expected_files() {
  printf '%s\n' "$1/bin/linelengths" "$1/lib/$triplet/jni/libmicroclock.so" \
    "$1/lib/$triplet/jni/libshellrun.so" "$1/share/man/man1/linelengths.1.gz"
}

# Runs the installed program on a small input and compares the records.
check_program() {
  printf 'abc\n\nxy' >"$scratch/input.txt"
  "$1" "$scratch/input.txt" "$scratch/output.txt" >"$scratch/narration.txt" ||
    fail "$1 ended with status $?"
  [[ $(cat "$scratch/output.txt") == $'3\n0\n2' ]] || fail "wrong records: $(od -c "$scratch/output.txt")"
  grep -q "^Execu$(printf '\xE7\xE3')o terminada.$" "$scratch/narration.txt" || fail "no closing message"
}

case $mode in
  tree)
    cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
    actual=$(cd "$scratch" && find prefix -type f | sort)
    [[ $actual == "$(expected_files prefix | sort)" ]] || fail "installed files:"$'\n'"$actual"
    check_program "$scratch/prefix/bin/linelengths"
    ;;
  *)
    fail "unknown mode $mode"
    ;;
esac
echo "ok"
