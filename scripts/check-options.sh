#!/usr/bin/env bash
# Prints the options with which the project's checks start a JVM, one a line:
# those of each java/check-N.args for a JVM of JDK N or later
# (java/check-17.args says why JDK 8 and 11 get none). The tests, scripts
# and package tests that start a JVM on the libraries take their options
# from here, given as words, since JDK 8's java reads no @argument files;
# tests/check_jlink.sh asks it only whether native access is enabled, and
# runs the images it links, which JDK 17 and later make, with -Xcheck:jni.
#
#   scripts/check-options.sh JAVA...   JAVA: the command that starts the JVM,
#                                      its java alone or behind a launcher
#                                      (chroot ROOT /usr/lib/jvm/.../bin/java)
#
# Ends with status 1 when the JVM's version cannot be read, 2 without JAVA.
set -euo pipefail
[[ $# -gt 0 ]] || { echo "usage: check-options.sh JAVA..." >&2 && exit 2; }
java_dir=$(cd "$(dirname "$0")/../java" && pwd)

# The JDK's version as its first number: "1.8.0_402" is 8, "17.0.9" is 17.
# java -version prints it on standard error, after any "Picked up" line.
major_version() {
  local said
  said=$("$@" -version 2>&1) || { echo "check-options.sh: $* -version failed: $said" >&2 && return 1; }
  sed -n 's/^[^ ]* version "\(1\.\)\{0,1\}\([0-9][0-9]*\).*/\2/p' <<<"$said" | head -n 1 | grep . ||
    { echo "check-options.sh: no version in what $* -version printed: $said" >&2 && return 1; }
}

# The options of an argument file: its lines but comments and empty ones.
options_of() {
  sed -e '/^#/d' -e '/^[[:space:]]*$/d' "$1"
}

major=$(major_version "$@")
for file in "$java_dir"/check-*.args; do
  [[ -e $file ]] || continue
  from=${file##*/check-}
  from=${from%.args}
  ((major < from)) || options_of "$file"
done
