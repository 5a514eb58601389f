# shellcheck shell=bash
# What the installed-package tests share. Sourced from the source tree, the
# folder they run in.

# shellcheck source=examples/java/printed.sh
source examples/java/printed.sh
# shellcheck source=tests/smoke-case.sh
source tests/smoke-case.sh

jars=/usr/share/java/microclock.jar:/usr/share/java/shellrun.jar
classes=${AUTOPKGTEST_TMP:?}/classes

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Runs apt-get with its output kept, shown only when it fails.
apt_get() {
  DEBIAN_FRONTEND=noninteractive apt-get -y -q "$@" >"$AUTOPKGTEST_TMP/apt.log" 2>&1 ||
    { cat "$AUTOPKGTEST_TMP/apt.log" >&2; fail "apt-get $*"; }
}

# Runs the installed program, which must be the one of architecture $1.
check_program() {
  [[ $(dpkg-query -W -f '${Architecture}' linelengths) == "$1" ]] || fail "linelengths is not the $1 one"
  printf "$smoke_input" >"$AUTOPKGTEST_TMP/input.txt"
  linelengths "$AUTOPKGTEST_TMP/input.txt" "$AUTOPKGTEST_TMP/output.txt" >/dev/null ||
    fail "linelengths ended with $?"
  printf "$smoke_records" | cmp -s - "$AUTOPKGTEST_TMP/output.txt" ||
    fail "records: $(od -c "$AUTOPKGTEST_TMP/output.txt")"
  echo "ok: the $1 linelengths counts the lines"
}

compile_example() {
  javac @java/javac.args -cp "$jars" -d "$classes" examples/java/Main.java
}

# Runs the example in the JVM of architecture $1, on the class path $2 (by
# default the example's classes and the packaged jars), with the checks'
# options for its version: both libraries load by name from the JNI folder
# of that JVM's architecture.
run_example() {
  local homes java options
  homes=$(scripts/find-jdks.sh "$1") || fail "no $1 JVM"
  java=${homes%%$'\n'*}/bin/java
  options=$(scripts/check-options.sh "$java") || fail "no options for $java"
  mapfile -t options < <(printf '%s' "$options")
  "$java" "${options[@]}" -cp "${2:-$classes:$jars}" Main 'exit 3' 2>&1
}

check_example() {
  local reading
  reading=$(run_example "$@") || fail "$1 JVM: $reading"
  example_printed "$reading" || fail "$1 JVM printed: $reading"
  [[ $reading != *WARNING* ]] || fail "$1 JVM warned: $reading"
  echo "ok: the $1 JVM loads the $1 libraries"
}
