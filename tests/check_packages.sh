#!/usr/bin/env bash
# Checks the Debian packages that scripts/build-packages.sh writes: lintian
# finds no error or warning; each package holds the right files under the
# right control fields; the packaged libraries need only libc and export one
# function each; the jars are modules, with POMs and jar links under
# /usr/share/maven-repo. Then it installs the packages of both architectures
# together into a copy of a throwaway amd64 root of this machine's Debian
# release with i386 added and Maven (made on the first run and kept in the
# cache folder of scripts/debian-root.sh), never into this machine's own
# package database, and uses them there as a user would: the program runs;
# the amd64 and the i386 JVM each load both libraries with plain
# System.loadLibrary, through the jars in /usr/share/java and through the
# class path that Maven resolves offline, with Debian's settings, for
# tests/maven/pom.xml; removing the i386 packages leaves the amd64 ones
# working. Needs root: started by another user, it runs itself through sudo.
#
#   tests/check_packages.sh [PACKAGE_DIR]     (default build/packages)
set -euo pipefail

# shellcheck source=scripts/debian-root.sh
source "$(dirname "$0")/../scripts/debian-root.sh"
as_root "$0" "$@"
packages=$(realpath "${1:-$(dirname "$0")/../build/packages}")
cd "$(dirname "$0")/.."
scratch=$(mktemp -d)
root=""
trap 'unmount_roots; rm -rf --one-file-system "$root" "$scratch"' EXIT
started=$SECONDS

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

echo "=== lintian"
lintian --allow-root --pedantic --display-info --fail-on error,warning "$packages"/*.deb ||
  fail "lintian"

echo "=== contents"
# The POMs and jar links that maven-repo-helper installs for artifact $1, in
# its own version and in the version "debian".
maven_files() {
  local dir=usr/share/maven-repo/invalid/linelengths/$1 version
  for version in 1.0.0 debian; do
    printf '%s ' "$dir/$version/$1-$version.pom" "$dir/$version/$1-$version.jar"
  done
}
# Package, its architectures, Multi-Arch, Section, then the files beside its
# docs, with @ for the multiarch triplet of the package's architecture.
expected=(
  "linelengths amd64,i386 foreign utils usr/bin/linelengths usr/share/man/man1/linelengths.1.gz"
  "libmicroclock-jni amd64,i386 same java usr/lib/@/jni/libmicroclock.so"
  "libshellrun-jni amd64,i386 same java usr/lib/@/jni/libshellrun.so"
  "libmicroclock-java all foreign java usr/share/java/microclock-1.0.0.jar usr/share/java/microclock.jar $(maven_files microclock)"
  "libshellrun-java all foreign java usr/share/java/shellrun-1.0.0.jar usr/share/java/shellrun.jar $(maven_files shellrun)"
)
declare -A exports=(
  [libmicroclock.so]=Java_jni_precisionclock_PrecisionChronometer_getTime
  [libshellrun.so]=Java_jni_systemexec_SystemExec_exec
)
for row in "${expected[@]}"; do
  read -r package architectures multi_arch section files <<<"$row"
  for arch in ${architectures//,/ }; do
    deb=$packages/${package}_1.0.0-1_$arch.deb
    [[ -f $deb ]] || fail "no $deb"
    field() { dpkg-deb --field "$deb" "$1"; }
    [[ $(field Multi-Arch) == "$multi_arch" ]] || fail "$deb: Multi-Arch: $(field Multi-Arch)"
    [[ $(field Section) == "$section" ]] || fail "$deb: Section: $(field Section)"
    case $package in
      *-java) want_depends="^${package%-java}-jni \\(>= 1\\.0\\.0-1\\)$" ;;
      *) want_depends='^libc6 \(>= 2\.[0-9.]+\)$' ;;
    esac
    [[ $(field Depends) =~ $want_depends ]] || fail "$deb: Depends: $(field Depends)"
    triplet=$(dpkg-architecture -a"$arch" -qDEB_HOST_MULTIARCH 2>/dev/null || true)
    want=$(printf '%s\n' ${files//@/$triplet} usr/share/doc/"$package"/{copyright,changelog.Debian.gz} \
      usr/share/lintian/overrides/"$package" | sort)
    got=$(dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ { sub(/^\.\//, "", $6); print $6 }' | sort)
    [[ $got == "$want" ]] || fail "$deb holds:"$'\n'"$got"
    dpkg-deb --extract "$deb" "$scratch/$arch"
  done
done
for jar in microclock shellrun; do
  [[ $(readlink "$scratch/all/usr/share/java/$jar.jar") == "$jar-1.0.0.jar" ]] ||
    fail "$jar.jar does not point to $jar-1.0.0.jar"
  for version in 1.0.0 debian; do
    dir=$scratch/all/usr/share/maven-repo/invalid/linelengths/$jar/$version
    [[ $(realpath "$dir/$jar-$version.jar") == "$scratch/all/usr/share/java/$jar-1.0.0.jar" ]] ||
      fail "$dir/$jar-$version.jar does not lead to $jar-1.0.0.jar"
    # The POM keeps what a user of the artifact reads: name, description,
    # licence and URL.
    for element in "<name>$jar</name>" "<description>" "<name>MIT</name>" "<url>https://"; do
      grep -qF "$element" "$dir/$jar-$version.pom" || fail "$dir/$jar-$version.pom lacks $element"
    done
  done
  described=$(jar --describe-module --file "$scratch/all/usr/share/java/$jar.jar")
  [[ $described != *"automatic module"* && $described == *$'\nexports jni.'* ]] ||
    fail "$jar.jar is not a module: $described"
done
for library in "$scratch"/*/usr/lib/*/jni/*.so; do
  cmake -DREADELF=readelf -DNM=nm -DFILE="$library" -DEXPORTS="${exports[$(basename "$library")]}" \
    -P tests/CheckBinary.cmake || fail "$library"
done

suite=$(host_suite)
echo "=== installing into a Debian $suite root"
read -r jdk _ < <(openjdk_versions "$suite")
# Maven with Debian's offline settings and the plugins that compile a project
# and print its class path, all from the archive.
cached_root=$(make_root --foreign i386 test-amd64 amd64 \
  openjdk-"$jdk"-jre-headless openjdk-"$jdk"-jre-headless:i386 openjdk-"$jdk"-jdk-headless \
  maven-debian-helper libmaven-dependency-plugin-java)
# Each run installs into a copy of its own, removed when done.
root=$(mktemp -d "$root_cache/roots/test-run.XXXXXX")
cp -a --one-file-system "$cached_root/." "$root"
mkdir "$root/packages" "$root/classes" "$root/maven" "$root/maven/src"
cp tests/maven/pom.xml "$root/maven/"
cp examples/java/Main.java "$root/maven/src/"
cp "$packages"/*.deb "$root/packages/"
jars=/usr/share/java/microclock.jar:/usr/share/java/shellrun.jar
javac --release 17 -Xlint:all -Werror -cp "$scratch/all${jars//:/:$scratch/all}" -d "$root/classes" \
  examples/java/Main.java

in_root "$root" sh -c 'apt-get install -y -q /packages/*_amd64.deb /packages/*_all.deb /packages/lib*_i386.deb' \
  >"$scratch/apt.log" 2>&1 || { cat "$scratch/apt.log" >&2; fail "apt-get install"; }

# Runs the installed program, which must be the one of architecture $1.
check_program() {
  [[ $(in_root "$root" dpkg-query -W -f '${Architecture}' linelengths) == "$1" ]] ||
    fail "linelengths is not the $1 one"
  printf 'abc\n\nxy' >"$root/input.txt"
  in_root "$root" linelengths /input.txt /output.txt >/dev/null || fail "linelengths ended with $?"
  [[ $(cat "$root/output.txt") == $'3\n0\n2' ]] || fail "records: $(od -c "$root/output.txt")"
}
check_program amd64

# Runs the example in the JVM of architecture $1, on the packaged jars (or on
# the class path $2), which load both libraries by name from the JNI folder of
# that JVM's architecture.
run_example() {
  local home
  home=$(scripts/find-jdks.sh "$1" "$root" | head -n 1)
  in_root "$root" "$home/bin/java" -Xcheck:jni \
    --enable-native-access=ALL-UNNAMED -cp "${2:-/classes:$jars}" Main 'exit 3' 2>&1
}
check_example() {
  local reading
  reading=$(run_example "$@") || fail "$1 JVM: $reading"
  [[ $reading == *"period: "[0-9]*"raw status 768: exit code 3"* ]] || fail "$1 JVM printed: $reading"
  [[ $reading != *WARNING* ]] || fail "$1 JVM warned: $reading"
}
check_example amd64
check_example i386

echo "=== a Maven project, offline, on the installed packages"
# Debian's offline settings take /usr/share/maven-repo as the local repository.
# The plugins are there in the versions their packages install: the newest
# of each serves.
plugin_version() {
  local dir=$root/usr/share/maven-repo/org/apache/maven/plugins/maven-$1-plugin version
  version=$(find "$dir" -name "maven-$1-plugin-*.jar" -printf '%h\n' | sed 's|.*/||' | sort -V | tail -n 1)
  [[ -n $version ]] || fail "no maven-$1-plugin in $dir"
  echo "$version"
}
jdk_home=$(scripts/find-jdks.sh amd64 "$root" | head -n 1)
in_root "$root" env JAVA_HOME="$jdk_home" sh -c "cd /maven && mvn -B -q -o \
  -s /etc/maven/settings-debian.xml -Dresources.plugin=$(plugin_version resources) \
  -Dcompiler.plugin=$(plugin_version compiler) compile \
  org.apache.maven.plugins:maven-dependency-plugin:$(plugin_version dependency):build-classpath \
  -Dmdep.outputFile=classpath.txt" >"$scratch/maven.log" 2>&1 || { cat "$scratch/maven.log" >&2; fail "mvn"; }
classpath=$(<"$root/maven/classpath.txt")
repository=/usr/share/maven-repo/invalid/linelengths
[[ $classpath == "$repository/microclock/1.0.0/microclock-1.0.0.jar:$repository/shellrun/1.0.0/shellrun-1.0.0.jar" ]] ||
  fail "Maven resolved: $classpath"
check_example amd64 "/maven/target/classes:$classpath"
check_example i386 "/maven/target/classes:$classpath"

in_root "$root" apt-get remove -y -q libmicroclock-jni:i386 libshellrun-jni:i386 >"$scratch/apt.log" 2>&1 ||
  { cat "$scratch/apt.log" >&2; fail "apt-get remove"; }
check_example amd64
reading=$(run_example i386) && fail "i386 JVM still loads the removed libraries: $reading"
[[ $reading == *UnsatisfiedLinkError* ]] || fail "i386 JVM printed: $reading"

# The i386 program replaces the amd64 one, as a package for another
# architecture that is not installable beside itself does.
in_root "$root" apt-get install -y -q /packages/linelengths_1.0.0-1_i386.deb >"$scratch/apt.log" 2>&1 ||
  { cat "$scratch/apt.log" >&2; fail "apt-get install linelengths:i386"; }
check_program i386

echo "ok in $((SECONDS - started)) s"
