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
# CLASSPATH names the jars (default: those in /usr/share/java, which the
# libmicroclock-java and libshellrun-java packages install); when one of them
# is missing, it says which and what to set, and ends with status 2 before
# compiling. JAVA names the JVM to run (default: java on the PATH); it must be
# of the libraries' architecture, for example
# "$(scripts/find-jdks.sh i386 | head -n 1)/bin/java" for an i386 build.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

jars=${CLASSPATH:-/usr/share/java/microclock.jar:/usr/share/java/shellrun.jar}
library_options=()
if [[ -n ${1:-} ]]; then
  library_options=(-Djava.library.path="$1")
fi
[[ $# -gt 0 ]] && shift

# javac would only call a missing jar a bad path element, and stop at its
# -Werror: say which one is missing, and what to set.
if [[ -n ${CLASSPATH:-} ]]; then
  named="CLASSPATH names it"
else
  named="CLASSPATH is not set, so the packages' jars are taken"
fi
IFS=: read -r -a elements <<<"$jars"
for element in "${elements[@]}"; do
  [[ -z $element || -e $element ]] && continue
  {
    echo "$0: did not find the jar $element ($named)."
    echo "Set CLASSPATH to the two jars, for example, at the top of a built source tree,"
    echo "  CLASSPATH=build/default/microclock/microclock.jar:build/default/shellrun/shellrun.jar"
    echo "or install the libmicroclock-java and libshellrun-java packages."
  } >&2
  exit 2
done

classes=$(mktemp -d)
trap 'rm -rf "$classes"' EXIT
# The project's own javac options: Java 8 classes, any warning an error.
javac "@$here/../../java/javac.args" -cp "$jars" -d "$classes" "$here"/Main.java
java=${JAVA:-java}
check_options=$("$here/../../scripts/check-options.sh" "$java")
# None for JDK 8 and 11: no line, and so no argument, not an empty one.
mapfile -t check_options < <(printf '%s' "$check_options")
"$java" "${check_options[@]}" "${library_options[@]}" -cp "$classes:$jars" Main "$@"
