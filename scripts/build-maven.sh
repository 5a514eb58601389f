#!/usr/bin/env bash
# Lays out build/maven/ as `mvn deploy` would lay out a Maven repository: for
# microclock and shellrun, the jar with the native library of every
# architecture built (the preset of each row of cmake/architectures.tsv whose
# build/PRESET exists: default and i386 at least), its POM, a sources jar, a javadoc jar
# and, for each architecture, a jmod with that architecture's library (the
# classifier names its platform folder: microclock-VERSION-linux-x86_64.jmod),
# each with .md5 and .sha1 checksums, and the artifact's maven-metadata.xml.
# Every jar carries the licence as META-INF/LICENSE, and the POM and
# pom.properties under META-INF/maven/, as Maven's own jars do. Needs the
# default preset built (cmake --workflow --preset default) and a JDK's jar,
# javadoc and jmod; leaves build/maven/ and nothing else.
#
#   scripts/build-maven.sh
#
# Ends with status 1, saying why, when a build tree is older than the
# source, was not built to its end, or was built without the flags of its
# architecture's oldest processors (armhf), or when a tool fails.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/architectures.sh
source scripts/architectures.sh

out=build/maven
group=invalid/linelengths
mapfile -t presets < <(architectures preset)
[[ -f build/default/build-facts ]] || {
  echo "build/default is not built: run cmake --workflow --preset default first" >&2
  exit 1
}

# A tree is taken only as its last build left it, for the source as it is
# now, and only when it was built for the bundled jars: no file of the
# source but the docs is newer than the stamp its last build wrote, and
# where the architecture's row gives flags for its oldest processors, it
# was built with them (the preset's JNI_OLDEST_CPUS).
check_tree() { # PRESET
  local tree=build/$1 arch newer=""
  arch=$(architecture_where preset "$1")
  if [[ ! -f $tree/built-stamp ]]; then
    echo "$tree was not built to the end (it has no built-stamp): build it again, or remove it" >&2
    return 1
  fi
  while IFS= read -r -d '' newer; do
    [[ $newer -nt $tree/built-stamp ]] && break
    newer=""
  done < <(git ls-files -z --cached --others --exclude-standard -- . ':!*.md' ':!docs' ':!debian')
  if [[ -n $newer ]]; then
    echo "$tree is older than $newer: build it again (cmake --workflow --preset $1, or" \
      "scripts/test-emulated.sh for an emulated architecture), or remove it" >&2
    return 1
  fi
  if [[ $(architecture_field "$arch" jni-flags) != - &&
    $(sed -n 's/^jni-oldest-cpus=//p' "$tree/build-facts") != ON ]]; then
    echo "$tree was built without JNI_OLDEST_CPUS, so its libraries leave out the oldest $arch" \
      "processors: build it with its preset (cmake --preset $1), or remove it" >&2
    return 1
  fi
}
for preset in "${presets[@]}"; do
  [[ ! -d build/$preset ]] || check_tree "$preset"
done
version=$(sed -n 's/^version=//p' build/default/build-facts)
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

# The files of build/default's plain jar NAME as a folder for jmod, which
# takes a module descriptor at the root of its class path alone: the jar's
# is the multi-release one for Java 9, under META-INF/versions/9, which
# moves to the root. Made once, in the scratch folder; prints the folder.
jmod_classes() {
  local classes=$scratch/$1/jmod-classes
  if [[ ! -d $classes ]]; then
    mkdir -p "$classes"
    (cd "$classes" && jar --extract --file "$OLDPWD/build/default/$1/$1.jar")
    mv "$classes/META-INF/versions/9/module-info.class" "$classes/"
    rm -r "$classes/META-INF/versions"
  fi
  echo "$classes"
}

# deploy NAME PACKAGE SOURCE...: the artifact NAME, whose classes lie in the
# package PACKAGE and are built from the SOURCE files.
deploy() {
  local name=$1 package=$2
  shift 2
  local dir=$out/$group/$name/$version base=$out/$group/$name/$version/$name-$version
  local package_path=${package//.//} natives=() jmods=() preset jar platform folder jmod_platform
  local meta=$scratch/$name/meta/META-INF
  grep -q "<version>$version</version>" "$name/$name.pom" ||
    { echo "$name/$name.pom does not give version $version" >&2 && return 1; }
  mkdir -p "$dir" "$scratch/$name/natives" "$scratch/$name/sources/$package_path" \
    "$meta/maven/${group//\//.}/$name" "$scratch/$name/legal"
  cp LICENSE "$meta/"
  cp LICENSE "$scratch/$name/legal/"
  cp "$name/$name.pom" "$meta/maven/${group//\//.}/$name/pom.xml"
  printf 'artifactId=%s\ngroupId=%s\nversion=%s\n' "$name" "${group//\//.}" "$version" \
    >"$meta/maven/${group//\//.}/$name/pom.properties"

  # Each preset's bundled jar carries its own library under the folder of its
  # platform; the folders of all of them go into one jar.
  for preset in "${presets[@]}"; do
    jar=build/$preset/$name/$name-bundled.jar
    [[ -f $jar ]] || continue
    (cd "$scratch/$name/natives" && jar --extract --file "$OLDPWD/$jar" "$package_path/")
  done
  for folder in "$scratch/$name/natives/$package_path"/*/; do
    folder=${folder%/}
    platform=${folder##*/}
    natives+=("$platform=$folder/lib$name.so")
    echo "$name: $platform"
    # A jmod holds the classes of the plain jar and the library, which jlink
    # puts into a run-time image's lib folder.
    jmod_platform=$(architecture_field "$(architecture_where java "$platform")" jmod)
    jmod create --class-path "$(jmod_classes "$name")" --libs "$folder" \
      --legal-notices "$scratch/$name/legal" --target-platform "$jmod_platform" \
      --module-version "$version" "$base-$platform.jmod"
    jmods+=("$base-$platform.jmod")
  done
  cmake -DJAR_TOOL="$(command -v jar)" -DJAR="build/default/$name/$name.jar" -DOUTPUT="$base.jar" \
    -DPACKAGE="$package_path" -DNATIVES="$(IFS=, && echo "${natives[*]}")" -P cmake/BundleJar.cmake
  jar --update --file "$base.jar" -C "$scratch/$name/meta" META-INF/maven
  cp "$name/$name.pom" "$base.pom"

  # The sources as the jar's classes were compiled from them, the loader as
  # the build configured it.
  cp "$@" "build/default/$name/LibraryLoader.java" "$scratch/$name/sources/$package_path/"
  mv "$scratch/$name/sources/$package_path/module-info.java" "$scratch/$name/sources/"
  jar --create --file "$base-sources.jar" -C "$scratch/$name/sources" . -C "$scratch/$name/meta" .
  # The descriptor needs Java 9 at least; the classes are documented as the
  # API of 9 shows them, which is 8's for what they use.
  javadoc -quiet -Werror -Xdoclint:all --release 9 -d "$scratch/$name/javadoc" \
    "$scratch/$name/sources/module-info.java" \
    "$scratch/$name/sources/$package_path"/*.java >"$scratch/$name/javadoc.log" 2>&1 ||
    { cat "$scratch/$name/javadoc.log" >&2 && return 1; }
  jar --create --file "$base-javadoc.jar" -C "$scratch/$name/javadoc" . -C "$scratch/$name/meta" .
  checksums "$base.jar" "$base.pom" "$base-sources.jar" "$base-javadoc.jar" "${jmods[@]}"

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
