#!/usr/bin/env bash
# Lays out build/maven/ as `mvn deploy` would lay out a Maven repository: for
# microclock and shellrun, the jar with the native library of every
# architecture built (the presets default and i386, and armhf and arm64 where
# build/armhf and build/arm64 exist), its POM, a sources jar and a javadoc
# jar, each with .md5 and .sha1 checksums, and the artifact's
# maven-metadata.xml. Needs the default preset built (cmake --workflow
# --preset default) and a JDK's jar and javadoc; leaves build/maven/ and
# nothing else.
set -euo pipefail
cd "$(dirname "$0")/.."

out=build/maven
group=invalid/linelengths
presets=(default i386 armhf arm64)
[[ -f build/default/CMakeCache.txt ]] || {
  echo "build/default is not built: run cmake --workflow --preset default first" >&2
  exit 1
}
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/default/CMakeCache.txt)
rm -rf "$out"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Writes the checksums that Maven writes beside every file it deploys.
checksums() {
  local file
  for file in "$@"; do
    md5sum "$file" | cut -d' ' -f1 | tr -d '\n' >"$file.md5"
    sha1sum "$file" | cut -d' ' -f1 | tr -d '\n' >"$file.sha1"
  done
}

# deploy NAME PACKAGE SOURCE...: the artifact NAME, whose classes lie in the
# package PACKAGE and are built from the SOURCE files.
deploy() {
  local name=$1 package=$2
  shift 2
  local dir=$out/$group/$name/$version base=$out/$group/$name/$version/$name-$version
  local package_path=${package//.//} natives=() preset jar platform
  grep -q "<version>$version</version>" "$name/$name.pom" ||
    { echo "$name/$name.pom does not give version $version" >&2 && return 1; }
  mkdir -p "$dir" "$scratch/$name/natives" "$scratch/$name/sources/$package_path"

  # Each preset's bundled jar carries its own library under the folder of its
  # platform; the folders of all of them go into one jar.
  for preset in "${presets[@]}"; do
    jar=build/$preset/$name/$name-bundled.jar
    [[ -f $jar ]] || continue
    (cd "$scratch/$name/natives" && jar --extract --file "$OLDPWD/$jar" "$package_path/")
  done
  for platform in "$scratch/$name/natives/$package_path"/*/; do
    platform=${platform%/}
    natives+=("${platform##*/}=$platform/lib$name.so")
    echo "$name: ${platform##*/}"
  done
  cmake -DJAR_TOOL="$(command -v jar)" -DJAR="build/default/$name/$name.jar" -DOUTPUT="$base.jar" \
    -DPACKAGE="$package_path" -DNATIVES="$(IFS=, && echo "${natives[*]}")" -P cmake/BundleJar.cmake
  cp "$name/$name.pom" "$base.pom"

  # The sources as the jar's classes were compiled from them, the loader as
  # the build configured it.
  cp "$@" "build/default/$name/LibraryLoader.java" "$scratch/$name/sources/$package_path/"
  mv "$scratch/$name/sources/$package_path/module-info.java" "$scratch/$name/sources/"
  jar --create --file "$base-sources.jar" -C "$scratch/$name/sources" .
  javadoc -quiet -Werror -Xdoclint:all --release 17 -d "$scratch/$name/javadoc" \
    "$scratch/$name/sources/module-info.java" \
    "$scratch/$name/sources/$package_path"/*.java >"$scratch/$name/javadoc.log" 2>&1 ||
    { cat "$scratch/$name/javadoc.log" >&2 && return 1; }
  jar --create --file "$base-javadoc.jar" -C "$scratch/$name/javadoc" .
  checksums "$base.jar" "$base.pom" "$base-sources.jar" "$base-javadoc.jar"

  cat >"$out/$group/$name/maven-metadata.xml" <<METADATA
<?xml version="1.0" encoding="UTF-8"?>
<metadata>
  <groupId>${group//\//.}</groupId>
  <artifactId>$name</artifactId>
  <versioning>
    <latest>$version</latest>
    <release>$version</release>
    <versions>
      <version>$version</version>
    </versions>
    <lastUpdated>$(date -u +%Y%m%d%H%M%S)</lastUpdated>
  </versioning>
</metadata>
METADATA
  checksums "$out/$group/$name/maven-metadata.xml"
}

deploy microclock jni.precisionclock microclock/module-info.java microclock/PrecisionChronometer.java
deploy shellrun jni.systemexec shellrun/module-info.java shellrun/SystemExec.java
find "$out" -type f | sort
