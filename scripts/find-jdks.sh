#!/usr/bin/env bash
# Prints the homes of the Java runtimes under /usr/lib/jvm that can load a
# library built for one Debian architecture, one a line: Debian's own OpenJDKs
# first, newest first, then any other, newest first. A home is told by its
# release file's OS_ARCH (a Java 8 runtime's, which has none, by its
# libraries' folder), never by its folder's name, and a symbolic link to a
# home is not listed again. The build, the benchmark, the package check and
# the VM check all take their JVMs from here.
#
#   scripts/find-jdks.sh ARCH [ROOT]   ARCH: amd64, i386, armhf, armel or
#                                      arm64;
#                                      ROOT: look inside another root file
#                                      system (the homes are printed as seen
#                                      from inside it)
#
# Prints nothing, and ends with status 1, when no runtime fits.
set -euo pipefail

arch=${1:?usage: find-jdks.sh ARCH [ROOT]}
root=${2:-}

# The OS_ARCH values of a release file that fit a Debian architecture, as the
# os-arch column of cmake/architectures.tsv gives them (tests/check_consistency.sh
# holds the two together): the script runs alone inside the i386 VM too.
case $arch in
  amd64) fits='amd64|x86_64|x86-64' ;;
  i386) fits='x86|i[3-6]86' ;;
  armhf) fits='arm|armv[0-9a-z]*|aarch32' ;;
  armel) fits='arm|armv[0-9a-z]*|aarch32' ;;
  arm64) fits='aarch64|arm64' ;;
  *) echo "find-jdks.sh: unknown architecture $arch" >&2 && exit 2 ;;
esac

# One line a home: 0 for Debian's OpenJDK or 1 for another, its version, its
# path; sorted, then cut down to the path.
for home in "$root"/usr/lib/jvm/*; do
  [[ ! -L $home && -x $home/bin/java ]] || continue
  if [[ -r $home/release ]]; then
    os_arch=$(sed -n 's/^OS_ARCH="\(.*\)"$/\1/p' "$home/release")
    version=$(sed -n 's/^JAVA_VERSION="\(.*\)"$/\1/p' "$home/release")
  else
    # A Java 8 runtime has no release file; its libraries lie in a folder of
    # jre/lib named after its os.arch.
    libraries=("$home"/jre/lib/*/libjava.so)
    [[ -f ${libraries[0]} ]] || continue
    os_arch=${libraries[0]%/*} os_arch=${os_arch##*/} version=1.8
  fi
  [[ $os_arch =~ ^($fits)$ ]] || continue
  name=${home##*/}
  kind=1
  [[ $name == java-*-openjdk-"$arch" ]] && kind=0
  printf '%s %s %s\n' "$kind" "${version:-0}" "${home#"$root"}"
done | sort -k1,1n -k2,2Vr | cut -d' ' -f3- | grep .
