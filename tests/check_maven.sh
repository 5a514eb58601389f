#!/usr/bin/env bash
# Checks the Maven repository that scripts/build-maven.sh lays out in
# build/maven/: both artifacts hold their jar, POM, sources and javadoc jars
# and maven-metadata.xml, each with checksums that match; each jar carries the
# library of every preset built. Then the two jars from there, alone on the
# class path with an empty java.library.path, pass the JUnit suites on every
# JDK of each architecture they carry a library for that has a JDK here, with
# -Xcheck:jni and native access enabled, and pass the checks of
# tests/check_bundled.sh. Needs the default preset built (its test classes);
# leaves nothing behind.
set -euo pipefail
cd "$(dirname "$0")/.."

repository=build/maven/invalid/linelengths
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/default/CMakeCache.txt)
junit=/usr/share/java/junit-platform-console-standalone.jar
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/empty"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

echo "=== layout"
for name in microclock shellrun; do
  base=$repository/$name/$version/$name-$version
  for file in "$base".{jar,pom} "$base"-{sources,javadoc}.jar "$repository/$name/maven-metadata.xml"; do
    [[ -f $file ]] || fail "no $file"
    [[ $(<"$file.md5") == "$(md5sum "$file" | cut -d' ' -f1)" ]] || fail "$file.md5 does not match"
    [[ $(<"$file.sha1") == "$(sha1sum "$file" | cut -d' ' -f1)" ]] || fail "$file.sha1 does not match"
  done
  for preset in default i386 armhf arm64; do
    [[ -f build/$preset/$name/$name-bundled.jar ]] || continue
    own=$(unzip -Z1 "build/$preset/$name/$name-bundled.jar" | grep "/lib$name\.so$")
    unzip -Z1 "$base.jar" | grep -qx "$own" || fail "$base.jar lacks $own of build/$preset"
  done
done
jars=$repository/microclock/$version/microclock-$version.jar:$repository/shellrun/$version/shellrun-$version.jar

# The console launcher's command, "execute" or none, as configuring found it.
read -r -a junit_command <build/default/tests/junit-command

# The Debian architecture whose JVMs load the library of a platform folder.
declare -A architectures=([linux-x86_64]=amd64 [linux-x86_32]=i386 [linux-arm_32]=armhf
  [linux-aarch_64]=arm64)
for platform in $(unzip -Z1 "${jars%%:*}" | sed -n 's|^jni/precisionclock/\([^/]*\)/.*\.so$|\1|p'); do
  arch=${architectures[$platform]}
  homes=$(scripts/find-jdks.sh "$arch") || {
    echo "=== $platform: no JDK for $arch here, not run"
    continue
  }
  for home in $homes; do
    echo "=== $platform: $home"
    output=$("$home/bin/java" -Xcheck:jni --enable-native-access=ALL-UNNAMED \
      -Djava.library.path="$scratch/empty" -jar "$junit" "${junit_command[@]}" \
      --class-path "build/default/tests/java_tests.jar:$jars" --select-class jni.precisionclock.PrecisionChronometerTest \
      --select-class jni.systemexec.SystemExecTest --select-class jni.ModulePathTest --disable-banner \
      --disable-ansi-colors --details=summary --fail-if-no-tests 2>&1) || fail "JUnit on $home: $output"
    [[ $output != *WARNING* && $output != *"FATAL ERROR"* ]] || fail "JUnit on $home: $output"
    grep -E 'tests (successful|failed)' <<<"$output"
    for mode in extract parallel noexec; do
      status=0
      tests/check_bundled.sh "$mode" "$home/bin/java" "${jars%%:*}" "${jars#*:}" || status=$?
      [[ $status == 0 || $status == 77 ]] || fail "check_bundled.sh $mode on $home"
    done
  done
done
echo "ok"
