#!/usr/bin/env bash
# Checks what users get from `cmake --install`: the tree it writes, by its
# contents and by running the program and the Java example from it.
#
#   check_install.sh tree    BUILD_DIR TRIPLET
#   check_install.sh example BUILD_DIR TRIPLET JAVA EXAMPLE_DIR
#
# Ends with status 1 on the first check that fails, which it names.
set -euo pipefail
# shellcheck source=examples/java/printed.sh
source "$(dirname "$0")/../examples/java/printed.sh"
# shellcheck source=tests/smoke-case.sh
source "$(dirname "$0")/smoke-case.sh"

mode=$1 build=$2 triplet=$3
version=$(sed -n 's/^version=//p' "$build/build-facts")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

expected_files() {
  printf '%s\n' "$1/bin/linelengths" "$1/lib/$triplet/jni/libmicroclock.so" \
    "$1/lib/$triplet/jni/libshellrun.so" "$1/share/man/man1/linelengths.1.gz" \
    "$1/share/java/microclock-$version.jar" "$1/share/java/shellrun-$version.jar"
}

expected_links() {
  printf '%s\n' "$1/share/java/microclock.jar -> microclock-$version.jar" \
    "$1/share/java/shellrun.jar -> shellrun-$version.jar"
}

# Runs the installed program on a small input and compares the records.
check_program() {
  printf "$smoke_input" >"$scratch/input.txt"
  "$1" "$scratch/input.txt" "$scratch/output.txt" >"$scratch/narration.txt" ||
    fail "$1 ended with status $?"
  printf "$smoke_records" | cmp -s - "$scratch/output.txt" || fail "wrong records: $(od -c "$scratch/output.txt")"
  grep -q "^Execu$(printf '\xE7\xE3')o terminada.$" "$scratch/narration.txt" || fail "no closing message"
}

# Compiles the example against the installed jars alone and runs it, with
# the checks' options (-Xcheck:jni among them), on the installed libraries;
# any WARNING line fails the check.
check_example() {
  local usr=$1 java=$2 example=$3 output
  output=$(CLASSPATH=$usr/share/java/microclock.jar:$usr/share/java/shellrun.jar \
    JAVA=$java "$example/run.sh" "$usr/lib/$triplet/jni" 'exit 3' 2>&1) ||
    fail "example ended with status $?: $output"
  example_printed "$output" || fail "example printed: $output"
  [[ $output != *WARNING* ]] || fail "example warned: $output"
}

case $mode in
  tree)
    cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
    actual=$(cd "$scratch" && find prefix -type f | sort)
    [[ $actual == "$(expected_files prefix | sort)" ]] || fail "installed files:"$'\n'"$actual"
    actual=$(cd "$scratch" && find prefix -type l -printf '%p -> %l\n' | sort)
    [[ $actual == "$(expected_links prefix | sort)" ]] || fail "installed links:"$'\n'"$actual"
    check_program "$scratch/prefix/bin/linelengths"
    # Each jar is a real module, not an automatic one, of the project's
    # version (its descriptor the multi-release jar's for Java 9), exports
    # its package and carries the licence.
    for module in microclock=jni.precisionclock shellrun=jni.systemexec; do
      jar=$scratch/prefix/share/java/${module%=*}.jar
      described=$(jar --describe-module --file "$jar" --release 9)
      [[ $described == *$'\n'"${module#*=}@$version jar:"*$'\nexports '"${module#*=}"$'\n'* ]] ||
        fail "${module%=*}.jar describes: $described"
      # The JDK's own jar tool reads it: the cross-build roots have no unzip.
      mkdir "$scratch/${module%=*}"
      (cd "$scratch/${module%=*}" && jar --extract --file "$jar" META-INF/LICENSE)
      cmp -s "$(dirname "$0")/../LICENSE" "$scratch/${module%=*}/META-INF/LICENSE" ||
        fail "${module%=*}.jar does not carry LICENSE as META-INF/LICENSE"
    done
    ;;
  example)
    cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
    check_example "$scratch/prefix" "$4" "$5"
    ;;
  *)
    fail "unknown mode $mode"
    ;;
esac
echo "ok"
