#!/usr/bin/env bash
# Compiles the example and runs it against the JNI libraries in LIBRARY_DIR
# (several folders may be joined with ':'). Any further arguments are the
# command line to run; without them, the example runs an echo.
#
#   examples/java/run.sh build/default/microclock:build/default/shellrun
#   examples/java/run.sh /usr/lib/x86_64-linux-gnu/jni 'exit 3'
#
# JAVA names the JVM to run (default: java on the PATH); it must be of the
# libraries' architecture, for example /usr/lib/jvm/java-17-openjdk-i386/bin/java
# for an i386 build.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

if [[ $# -lt 1 ]]; then
  echo "usage: $0 LIBRARY_DIR [COMMAND...]" >&2
  exit 1
fi
library_path=$1
shift

classes=$(mktemp -d)
trap 'rm -rf "$classes"' EXIT
javac --release 17 -d "$classes" "$here"/Main.java "$here"/jni/*/*.java
"${JAVA:-java}" -Djava.library.path="$library_path" -cp "$classes" Main "$@"
