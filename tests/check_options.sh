#!/usr/bin/env bash
# Checks the options that the project's checks start a JVM with
# (scripts/check-options.sh), and examples/java/run.sh, which passes them.
# Leaves nothing behind.
#
#   check_options.sh table [CHECK_OPTIONS]
#       CHECK_OPTIONS (default: scripts/check-options.sh) gives a fake java
#       whose -version prints OpenJDK's three lines of 1.8.0_402, 11.0.20,
#       17.0.9 or 25, each with and without a "Picked up JAVA_TOOL_OPTIONS"
#       line first, no options for 8 and 11 (not even an empty line), and
#       exactly those of java/check-17.args for 17 and 25. A failing case
#       prints what -version printed, what was expected and what came.
#   check_options.sh example JAVA MICROCLOCK_JAR SHELLRUN_JAR LIBRARY_PATH
#       examples/java/run.sh, given a missing jar (by CLASSPATH, and without
#       CLASSPATH when /usr/share/java lacks the packages' jars), says which
#       and what to set, and ends with status 2 before compiling; started
#       with JAVA a wrapper of the JVM JAVA whose -version says 11, it runs
#       the example on the jars and the libraries of LIBRARY_PATH with no
#       option of the checks, and no empty argument, before
#       -Djava.library.path; with one that passes -version on, with exactly
#       the options that check-options.sh gives JAVA.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=examples/java/printed.sh
source "$here/../examples/java/printed.sh"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# What OpenJDK's java -version of version $1 prints on standard error.
version_text() {
  case $1 in
    8)
      echo 'openjdk version "1.8.0_402"'
      echo 'OpenJDK Runtime Environment (build 1.8.0_402-8u402-ga-2-b06)'
      echo 'OpenJDK 64-Bit Server VM (build 25.402-b06, mixed mode)'
      ;;
    11)
      echo 'openjdk version "11.0.20" 2023-07-18'
      echo 'OpenJDK Runtime Environment (build 11.0.20+8-post-Debian-1deb11u1)'
      echo 'OpenJDK 64-Bit Server VM (build 11.0.20+8-post-Debian-1deb11u1, mixed mode, sharing)'
      ;;
    17)
      echo 'openjdk version "17.0.9" 2023-10-17'
      echo 'OpenJDK Runtime Environment (build 17.0.9+9-Debian-1deb12u1)'
      echo 'OpenJDK 64-Bit Server VM (build 17.0.9+9-Debian-1deb12u1, mixed mode, sharing)'
      ;;
    25)
      echo 'openjdk version "25" 2025-09-16'
      echo 'OpenJDK Runtime Environment (build 25+36-Debian-1)'
      echo 'OpenJDK 64-Bit Server VM (build 25+36-Debian-1, mixed mode, sharing)'
      ;;
  esac
}

# Lines $2... indented, or "(nothing)".
show() {
  echo "$1"
  if [[ -s $2 ]]; then
    sed 's/^/    /' "$2"
  else
    echo "    (nothing)"
  fi
}

table() {
  local script=${1:-$here/../scripts/check-options.sh}
  local version picked name java status failed=0 cases=0
  # The options of the file, as check-options.sh is to print them: its
  # lines but comments and empty ones.
  sed -e '/^#/d' -e '/^[[:space:]]*$/d' "$here/../java/check-17.args" >"$scratch/check-17"
  [[ -s $scratch/check-17 ]] || fail "java/check-17.args holds no option"
  for version in 8 11 17 25; do
    for picked in '' 'Picked up JAVA_TOOL_OPTIONS: -Dx=y'; do
      name=$version${picked:+-picked}
      cases=$((cases + 1))
      {
        [[ -z $picked ]] || echo "$picked"
        version_text "$version"
      } >"$scratch/$name.version"
      java=$scratch/$name.java
      # shellcheck disable=SC2016 # the fake's own $1
      printf '#!/bin/sh\n[ "$1" = -version ] || exit 64\ncat %q >&2\n' "$scratch/$name.version" >"$java"
      chmod +x "$java"
      if ((version < 17)); then
        : >"$scratch/$name.expected"
      else
        cp "$scratch/check-17" "$scratch/$name.expected"
      fi
      status=0
      "$script" "$java" >"$scratch/$name.came" 2>"$scratch/$name.said" || status=$?
      if ((status != 0)); then
        echo "status $status" >>"$scratch/$name.came"
        cat "$scratch/$name.said" >>"$scratch/$name.came"
      fi
      cmp -s "$scratch/$name.expected" "$scratch/$name.came" && continue
      failed=$((failed + 1))
      {
        echo "FAIL: JDK $version${picked:+, after a Picked up line}"
        show "  java -version printed:" "$scratch/$name.version"
        show "  expected:" "$scratch/$name.expected"
        show "  came:" "$scratch/$name.came"
      } >&2
    done
  done
  ((failed == 0)) || fail "$failed of $cases cases of $script"
  echo "ok: $cases cases of $script"
}

# A wrapper of the JVM $2 at $1 that keeps its arguments, one a line in
# brackets, in $1.arguments; its -version prints $3 when given, else JVM $2's.
wrapper() {
  # shellcheck disable=SC2016 # the wrapper's own $1 and $@
  {
    echo '#!/bin/sh'
    [[ -z ${3:-} ]] || printf '[ "$1" = -version ] && cat %q >&2 && exit 0\n' "$3"
    printf '[ "$1" = -version ] || printf "[%%s]\\n" "$@" >%q\n' "$1.arguments"
    printf 'exec %q "$@"\n' "$2"
  } >"$1"
  chmod +x "$1"
}

# Runs examples/java/run.sh under env with the arguments $@ (settings and
# -u NAME) on the library path, running `exit 3`; its output into
# $scratch/run, its status into $scratch/run.status.
run_example() {
  local status=0
  env "$@" "$here/../examples/java/run.sh" "$library_path" 'exit 3' >"$scratch/run" 2>&1 || status=$?
  echo "$status" >"$scratch/run.status"
}

# The example ended with status 2 before compiling, naming the jar $1.
check_missing() {
  local output
  output=$(<"$scratch/run")
  [[ $(<"$scratch/run.status") == 2 ]] || fail "status $(<"$scratch/run.status") without $1: $output"
  [[ $output == *"did not find the jar $1 "* && $output == *"Set CLASSPATH to the two jars"* &&
    $output == *CLASSPATH=*/microclock.jar:*/shellrun.jar* &&
    $output == *"libmicroclock-java and libshellrun-java packages"* ]] ||
    fail "without $1, the example printed: $output"
  [[ $output != *"bad path element"* && $output != *"warnings found"* ]] || fail "without $1, javac ran: $output"
  echo "ok: without $1, the example says so"
}

# The example ran on the jars and printed its two lines, with no warning
# unless $3 is "warns", and the JVM was started with the options $1 (a file,
# one a line), then -Djava.library.path; $2 says how.
check_ran() {
  local output options what=$2
  output=$(<"$scratch/run")
  [[ $(<"$scratch/run.status") == 0 ]] || fail "$what: status $(<"$scratch/run.status"): $output"
  example_printed "$output" || fail "$what: the example printed: $output"
  [[ ${3:-} == warns || $output != *WARNING* ]] || fail "$what: the example warned: $output"
  sed 's/.*/[&]/' "$1" >"$scratch/expected"
  echo "[-Djava.library.path=$library_path]" >>"$scratch/expected"
  head -n "$(wc -l <"$scratch/expected")" "$java.arguments" | cmp -s - "$scratch/expected" ||
    fail "$what: the JVM was started with"$'\n'"$(cat "$java.arguments")"$'\n'"not with"$'\n'"$(cat "$scratch/expected")"
  options=$(paste -sd ' ' "$1")
  echo "ok: $what, the example runs with ${options:-no option}"
}

example() {
  local real=$1 microclock_jar=$2 shellrun_jar=$3 jar
  library_path=$4
  [[ -f $microclock_jar && -f $shellrun_jar ]] || fail "no $microclock_jar or $shellrun_jar"

  run_example CLASSPATH="$scratch/missing/microclock.jar:$shellrun_jar" JAVA="$real"
  check_missing "$scratch/missing/microclock.jar"
  run_example CLASSPATH="$microclock_jar:$scratch/missing/shellrun.jar" JAVA="$real"
  check_missing "$scratch/missing/shellrun.jar"
  for jar in /usr/share/java/microclock.jar /usr/share/java/shellrun.jar ''; do
    [[ -z $jar || ! -e $jar ]] && break
  done
  if [[ -n $jar ]]; then
    run_example -u CLASSPATH JAVA="$real"
    check_missing "$jar"
  else
    echo "the packages' jars are installed: the example without CLASSPATH is not checked"
  fi

  version_text 11 >"$scratch/11.version"
  java=$scratch/as-11/java
  mkdir "$scratch/as-11"
  wrapper "$java" "$real" "$scratch/11.version"
  run_example CLASSPATH="$microclock_jar:$shellrun_jar" JAVA="$java"
  : >"$scratch/none"
  # Underneath, a JVM of 24 or later warns that native access is not
  # enabled, which a real 11 would not.
  check_ran "$scratch/none" "on a JVM whose -version says 11" warns

  java=$scratch/as-is/java
  mkdir "$scratch/as-is"
  wrapper "$java" "$real"
  "$here/../scripts/check-options.sh" "$real" >"$scratch/options"
  run_example CLASSPATH="$microclock_jar:$shellrun_jar" JAVA="$java"
  check_ran "$scratch/options" "on $real"
}

case ${1-} in
  table) table "${@:2}" ;;
  example)
    (($# == 5)) || fail "usage: check_options.sh example JAVA MICROCLOCK_JAR SHELLRUN_JAR LIBRARY_PATH"
    example "${@:2}"
    ;;
  *) fail "unknown mode ${1-}" ;;
esac
