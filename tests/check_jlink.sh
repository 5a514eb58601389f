#!/usr/bin/env bash
# Links a small application that is a module requiring jni.precisionclock and
# jni.systemexec, with the two jars given, into a runtime image with jlink,
# and runs the image's own java with -Xcheck:jni and native access enabled for
# the two modules alone: it must load both libraries (from LIBRARY_DIR, or,
# without one, from the bundled jars' own copies) and print no WARNING.
# Leaves nothing behind.
#
#   check_jlink.sh JAVA_HOME MODULE_INFO MAIN MICROCLOCK_JAR SHELLRUN_JAR [LIBRARY_DIR]
set -euo pipefail

home=$1 module_info=$2 main=$3 jars=$4:$5 library_dir=${6:-}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

"$home/bin/javac" --release 17 -Xlint:all -Werror --module-path "$jars" -d "$scratch/classes" \
  "$module_info" "$main"
"$home/bin/jar" --create --file "$scratch/app.jar" --main-class jni.linked.Main -C "$scratch/classes" .
# A JDK with jmods links from them; one without links from its own run-time image.
modules=$jars:$scratch/app.jar
[[ ! -d $home/jmods ]] || modules=$home/jmods:$modules
"$home/bin/jlink" --module-path "$modules" --add-modules jni.linked --output "$scratch/image" ||
  fail "jlink"

listed=$("$scratch/image/bin/java" --list-modules)
for module in jni.linked jni.precisionclock jni.systemexec; do
  grep -Eq "^$module(@|\$)" <<<"$listed" || fail "the image lacks $module: $listed"
done

# An empty library path keeps the JVM away from libraries installed on the machine.
mkdir "$scratch/empty"
output=$("$scratch/image/bin/java" -Xcheck:jni --enable-native-access=jni.precisionclock,jni.systemexec \
  -Djava.library.path="${library_dir:-$scratch/empty}" -m jni.linked 2>&1) || fail "the image's java: $output"
[[ $output == $'jni.precisionclock reads within the period: true\njni.systemexec status: 768' ]] ||
  fail "the image's java printed: $output"
echo "ok"
