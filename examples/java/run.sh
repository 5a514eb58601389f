#!/usr/bin/env bash
# Compiles the example against the two jars and runs it with the options of
# the project's checks (scripts/check-options.sh: JNI calls checked, and
# native access enabled on JDK 17 and later, which JDK 24 and later warn
# without and JDK 8 and 11 refuse). LIBRARY_DIR names the folder of the JNI
# libraries (several may be joined with ':'); without it, or with an empty
# one, the JVM searches its default path, which on Debian holds
# /usr/lib/<triplet>/jni. Any further arguments are the command line to run;
# without them, the example runs an echo.
#
#   examples/java/run.sh
#   CLASSPATH=build/default/microclock/microclock.jar:build/default/shellrun/shellrun.jar \
#     examples/java/run.sh build/default/microclock:build/default/shellrun 'exit 3'
#
# CLASSPATH names the jars (default: those in /usr/share/java). JAVA names the
# JVM to run (default: java on the PATH); it must be of the libraries'
# architecture, for example "$(scripts/find-jdks.sh i386 | head -n 1)/bin/java"
# for an i386 build.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

jars=${CLASSPATH:-/usr/share/java/microclock.jar:/usr/share/java/shellrun.jar}
library_options=()
if [[ -n ${1:-} ]]; then
  library_options=(-Djava.library.path="$1")
fi
[[ $# -gt 0 ]] && shift

classes=$(mktemp -d)
trap 'rm -rf "$classes"' EXIT
# The project's own javac options: Java 8 classes, any warning an error.
javac "@$here/../../java/javac.args" -cp "$jars" -d "$classes" "$here"/Main.java
java=${JAVA:-java}
check_options=$("$here/../../scripts/check-options.sh" "$java")
mapfile -t check_options <<<"$check_options"
"$java" "${check_options[@]}" "${library_options[@]}" -cp "$classes:$jars" Main "$@"
