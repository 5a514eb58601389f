#!/usr/bin/env bash
# Checks the Debian packages that scripts/build-packages.sh writes: lintian
# finds no error or warning; each package holds the right files under the
# right control fields; the packaged libraries need only libc and export one
# function each (needing the dynamic loader too on ARM); the jars are
# modules, with POMs and jar links under /usr/share/maven-repo. Then it installs the
# packages of two architectures together into a copy of a throwaway root of
# this machine's Debian release with the other architecture added, amd64 with
# i386 and arm64 with armhf, and the armhf ones alone into a copy of an armhf
# root (each made on the first run and kept in the cache folder of
# scripts/debian-root.sh; the ARM ones are those of scripts/arm-roots.sh),
# never into this machine's own package database, and uses them there as a
# user would: the program runs, and the JVM of each architecture loads both
# libraries with plain System.loadLibrary, through the jars in
# /usr/share/java and, on amd64 and i386, through the class path that Maven
# resolves offline, with Debian's settings, for tests/maven/pom.xml; removing
# the second
# architecture's libraries leaves the first one's working. Needs root:
# started by another user, it runs itself through sudo. The ARM roots run
# under emulation and need qemu-user-static and binfmt-support; ARM_PACKAGES=0
# leaves the ARM packages out, as it does in scripts/build-packages.sh.
#
#   tests/check_packages.sh [PACKAGE_DIR]     (default build/packages)
set -euo pipefail

# shellcheck source=scripts/debian-root.sh
source "$(dirname "$0")/../scripts/debian-root.sh"
# shellcheck source=scripts/arm-roots.sh
source "$(dirname "$0")/../scripts/arm-roots.sh"
as_root "$0" "$@"
packages=$(realpath "${1:-$(dirname "$0")/../build/packages}")
cd "$(dirname "$0")/.."
scratch=$(mktemp -d)
roots=()
trap 'unmount_roots; restore_emulation; rm -rf --one-file-system "${roots[@]}" "$scratch"' EXIT
started=$SECONDS
arm=${ARM_PACKAGES:-1}
built=amd64,i386
if [[ $arm != 0 ]]; then
  built+=,$(arm_architectures | paste -sd ,)
fi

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
  "linelengths $built foreign utils usr/bin/linelengths usr/share/man/man1/linelengths.1.gz"
  "libmicroclock-jni $built same java usr/lib/@/jni/libmicroclock.so"
  "libshellrun-jni $built same java usr/lib/@/jni/libshellrun.so"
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
done
for library in "$scratch"/*/usr/lib/*/jni/*.so; do
  cmake -DREADELF=readelf -DNM=nm -DFILE="$library" -DEXPORTS="${exports[$(basename "$library")]}" \
    -P tests/CheckBinary.cmake || fail "$library"
done

# A copy of the cached root $1 that the checks below install into, with the
# packages and the example's classes in it; its /tmp is kept in memory, as the
# armhf JVM under qemu-user reads ext4 folders with EOVERFLOW.
jars=/usr/share/java/microclock.jar:/usr/share/java/shellrun.jar
# shellcheck disable=SC2154 # set by scripts/debian-root.sh
copies=$root_cache/roots
javac --release 17 -Xlint:all -Werror -cp "$scratch/all${jars//:/:$scratch/all}" -d "$scratch/classes" \
  examples/java/Main.java
use_root() {
  root=$(mktemp -d "$copies/test-run.XXXXXX")
  roots+=("$root")
  cp -a --one-file-system "$1/." "$root"
  mkdir -p "$root/packages"
  cp "$packages"/*.deb "$root/packages/"
  root_mount "$root" /tmp -t tmpfs tmpfs
  cp -r "$scratch/classes" "$root/tmp/classes"
}

# Installs the packages named by the patterns, in /packages of the root.
install_packages() {
  in_root "$root" sh -c "apt-get install -y -q $*" >"$scratch/apt.log" 2>&1 ||
    { cat "$scratch/apt.log" >&2; fail "apt-get install $*"; }
}

# Runs the installed program, which must be the one of architecture $1.
check_program() {
  [[ $(in_root "$root" dpkg-query -W -f '${Architecture}' linelengths) == "$1" ]] ||
    fail "linelengths is not the $1 one"
  printf 'abc\n\nxy' >"$root/input.txt"
  in_root "$root" linelengths /input.txt /output.txt >/dev/null || fail "linelengths ended with $?"
  [[ $(cat "$root/output.txt") == $'3\n0\n2' ]] || fail "records: $(od -c "$root/output.txt")"
}

# Runs the example in the JVM of architecture $1, on the packaged jars (or on
# the class path $2), which load both libraries by name from the JNI folder of
# that JVM's architecture.
run_example() {
  local home
  home=$(scripts/find-jdks.sh "$1" "$root" | head -n 1)
  in_root "$root" "$home/bin/java" -Xcheck:jni \
    --enable-native-access=ALL-UNNAMED -cp "${2:-/tmp/classes:$jars}" Main 'exit 3' 2>&1
}
check_example() {
  local reading
  reading=$(run_example "$@") || fail "$1 JVM: $reading"
  [[ $reading == *"period: "[0-9]*"raw status 768: exit code 3"* ]] || fail "$1 JVM printed: $reading"
  [[ $reading != *WARNING* ]] || fail "$1 JVM warned: $reading"
  echo "ok: the $1 JVM loads the $1 libraries"
}

# The packages of architecture $1 with the libraries of $2 beside them, in
# the current root, which has $2 added: each JVM finds its own libraries.
# $3, if given, is a further check to run while both are installed.
check_side_by_side() {
  local first=$1 second=$2 reading
  install_packages "/packages/*_$first.deb /packages/*_all.deb /packages/lib*_$second.deb"
  check_program "$first"
  check_example "$first"
  check_example "$second"
  ${3:+"$3" "$first" "$second"}

  in_root "$root" apt-get remove -y -q "libmicroclock-jni:$second" "libshellrun-jni:$second" \
    >"$scratch/apt.log" 2>&1 || { cat "$scratch/apt.log" >&2; fail "apt-get remove"; }
  check_example "$first"
  reading=$(run_example "$second") && fail "$second JVM still loads the removed libraries: $reading"
  [[ $reading == *UnsatisfiedLinkError* ]] || fail "$second JVM printed: $reading"

  # The program of the second architecture replaces the first one's, as a
  # package for another architecture that is not installable beside itself
  # does.
  install_packages "/packages/linelengths_1.0.0-1_$second.deb"
  check_program "$second"
}

# A Maven project that depends on both jars, built offline in the current
# root with Debian's settings, runs on the JVMs of architectures $1 and $2.
check_maven() {
  echo "=== a Maven project, offline, on the installed packages"
  mkdir -p "$root/maven/src"
  cp tests/maven/pom.xml "$root/maven/"
  cp examples/java/Main.java "$root/maven/src/"
  # Debian's offline settings take /usr/share/maven-repo as the local repository.
  # The plugins are there in the versions their packages install: the newest
  # of each serves.
  plugin_version() {
    local dir=$root/usr/share/maven-repo/org/apache/maven/plugins/maven-$1-plugin version
    version=$(find "$dir" -name "maven-$1-plugin-*.jar" -printf '%h\n' | sed 's|.*/||' | sort -V | tail -n 1)
    [[ -n $version ]] || fail "no maven-$1-plugin in $dir"
    echo "$version"
  }
  jdk_home=$(scripts/find-jdks.sh "$1" "$root" | head -n 1)
  in_root "$root" env JAVA_HOME="$jdk_home" sh -c "cd /maven && mvn -B -q -o \
    -s /etc/maven/settings-debian.xml -Dresources.plugin=$(plugin_version resources) \
    -Dcompiler.plugin=$(plugin_version compiler) compile \
    org.apache.maven.plugins:maven-dependency-plugin:$(plugin_version dependency):build-classpath \
    -Dmdep.outputFile=classpath.txt" >"$scratch/maven.log" 2>&1 || { cat "$scratch/maven.log" >&2; fail "mvn"; }
  classpath=$(<"$root/maven/classpath.txt")
  repository=/usr/share/maven-repo/invalid/linelengths
  [[ $classpath == "$repository/microclock/1.0.0/microclock-1.0.0.jar:$repository/shellrun/1.0.0/shellrun-1.0.0.jar" ]] ||
    fail "Maven resolved: $classpath"
  check_example "$1" "/maven/target/classes:$classpath"
  check_example "$2" "/maven/target/classes:$classpath"
}

suite=$(host_suite)
read -r jdk _ < <(openjdk_versions "$suite")
echo "=== installing into a Debian $suite amd64 root with i386"
# Maven with Debian's offline settings and the plugins that compile a project
# and print its class path, all from the archive.
use_root "$(make_root --foreign i386 test-amd64 amd64 \
  openjdk-"$jdk"-jre-headless openjdk-"$jdk"-jre-headless:i386 openjdk-"$jdk"-jdk-headless \
  maven-debian-helper libmaven-dependency-plugin-java)"
check_side_by_side amd64 i386 check_maven

if [[ $arm != 0 ]]; then
  for arch in $(arm_architectures); do
    enable_emulation "$(arm_binfmt "$arch")"
  done
  echo "=== installing into a Debian $suite arm64 root with armhf (emulated)"
  use_root "$(jvm_root arm64)"
  check_side_by_side arm64 armhf

  echo "=== installing into a Debian $suite armhf root (emulated)"
  use_root "$(jvm_root armhf)"
  install_packages "/packages/*_armhf.deb /packages/*_all.deb"
  check_program armhf
  check_example armhf
fi

echo "ok in $((SECONDS - started)) s"
