#!/usr/bin/env bash
# Links a small application that is a module requiring jni.precisionclock and
# jni.systemexec, compiled against the two jars given, into a runtime image
# with jlink, and runs the image's own java with -Xcheck:jni: it must load
# both libraries and print no WARNING. Leaves nothing behind.
#
#   check_jlink.sh JAVA_HOME MODULE_INFO MAIN MICROCLOCK_JAR SHELLRUN_JAR [LIBRARY_DIR]
#       links the jars, and runs the image with native access enabled for the
#       two modules (on JDK 17 and later, as everywhere): the libraries come from LIBRARY_DIR or, without one,
#       from the bundled jars' own copies
#   check_jlink.sh JAVA_HOME MODULE_INFO MAIN MICROCLOCK_JAR SHELLRUN_JAR --jmods MICROCLOCK_JMOD SHELLRUN_JMOD
#       links the jmods instead, with native access for the two modules
#       baked into the image by --add-options; the image's java, given no
#       option of that kind, an empty java.library.path and a java.io.tmpdir
#       that does not exist, loads the libraries from the image's lib folder
#
# Ends with status 1 when jlink fails, or the image's java fails or warns.
set -euo pipefail

home=$1 module_info=$2 main=$3 jars=$4:$5 library_dir=${6:-} jmods=
if [[ $library_dir == --jmods ]]; then
  jmods=$7:$8 library_dir=
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# An application that is a module is compiled for Java 9 at least.
"$home/bin/javac" "@$(dirname "$0")/../java/javac.args" --release 9 --module-path "$jars" \
  -d "$scratch/classes" "$module_info" "$main"
"$home/bin/jar" --create --file "$scratch/app.jar" --main-class jni.linked.Main -C "$scratch/classes" .
# A JDK with jmods links from them; one without links from its own run-time image.
# Native access is enabled for the two modules where the project's checks
# enable it for the class path (scripts/check-options.sh): from JDK 17 on.
checks=$("$(dirname "$0")/../scripts/check-options.sh" "$home/bin/java")
access=()
if [[ $'\n'$checks == *$'\n'--enable-native-access=* ]]; then
  access=("--enable-native-access=jni.precisionclock,jni.systemexec")
fi
modules=${jmods:-$jars}:$scratch/app.jar
link_options=()
run_options=("${access[@]}")
# JDK 17's jlink takes a value that starts with "--" for a missing one; the
# image splits its options at spaces. The temporary directory is one that
# the loader refuses, as others may write it: a library extracted there
# would fail the run, and nothing may appear in it.
if [[ -n $jmods ]]; then
  [[ ${#access[@]} == 0 ]] || link_options=(--add-options=" ${access[0]}")
  mkdir -m 0777 "$scratch/refused"
  run_options=(-Djava.io.tmpdir="$scratch/refused")
fi
[[ ! -d $home/jmods ]] || modules=$home/jmods:$modules
"$home/bin/jlink" --module-path "$modules" --add-modules jni.linked "${link_options[@]}" \
  --output "$scratch/image" || fail "jlink"

# Each module of ours carries the project's version.
listed=$("$scratch/image/bin/java" --list-modules)
for module in jni.precisionclock jni.systemexec; do
  grep -Eq "^$module@[0-9]" <<<"$listed" || fail "the image lacks $module with a version: $listed"
done
if [[ -n $jmods ]]; then
  for library in microclock shellrun; do
    [[ -f $scratch/image/lib/lib$library.so ]] || fail "the image's lib folder lacks lib$library.so"
  done
fi

# An empty library path keeps the JVM away from libraries installed on the machine.
mkdir "$scratch/empty"
output=$("$scratch/image/bin/java" -Xcheck:jni "${run_options[@]}" \
  -Djava.library.path="${library_dir:-$scratch/empty}" -m jni.linked 2>&1) || fail "the image's java: $output"
[[ $output == $'jni.precisionclock reads within the period: true\njni.systemexec status: 768' ]] ||
  fail "the image's java printed: $output"
[[ -z $jmods || -z $(ls -A "$scratch/refused") ]] || fail "written into java.io.tmpdir: $(ls -A "$scratch/refused")"
echo "ok"
