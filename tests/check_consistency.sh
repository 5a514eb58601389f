#!/usr/bin/env bash
# Checks that the files of the source tree agree with the two facts that live
# in one place each: the table of architectures, cmake/architectures.tsv, and
# the version, project(VERSION) in CMakeLists.txt.
#   - every row of the table has a value in each column, and all that the
#     scripts need of it: a row with a VM (vm-kernel) the rest of its VM,
#     with a qemu that scripts/install-prerequisites.sh installs, and a
#     testbed that is an architecture's own;
#   - every multiarch triplet, bundled-jar platform folder, dynamic loader,
#     qemu-user binfmt format and Debian architecture name that a file names
#     is one of the table's;
#   - scripts/find-jdks.sh (which runs alone inside the VMs, away from the
#     table) gives each architecture the table's os-arch values;
#   - debian/changelog's newest entry is of the version, every jar, jmod, POM,
#     package file name, Maven folder, module version and manual page that
#     names a version of ours names it, and no file names an older version
#     of the changelog.
# Prints each disagreement as FILE:LINE: what; needs grep with -P and
# dpkg-architecture. Leaves nothing behind.
#
#   tests/check_consistency.sh SOURCE_DIR VERSION [BUILD_DIR]
#
# Ends with status 1 when it found a disagreement, 0 when it found none.
set -euo pipefail

source_dir=$(realpath "$1") version=$2 build_dir=$(realpath -m "${3:-$1/build}")
cd "$source_dir"
# shellcheck source=scripts/architectures.sh
source scripts/architectures.sh
table=cmake/architectures.tsv
problems=0

disagree() {
  echo "$*" >&2
  problems=$((problems + 1))
}

# The files of the source tree: not the build trees (this one, the presets'
# build/, debhelper's obj-* and its folders under debian/) nor git's.
project_files() {
  find . -mindepth 1 \( -path ./.git -o -path ./build -o -path './obj-*' \
    -o -path "./${build_dir#"$source_dir"/}" \
    -o \( -path './debian/*' -type d ! -path ./debian/tests ! -path ./debian/source \) \) -prune \
    -o -type f -printf '%P\n' | sort
}
mapfile -t files < <(project_files | grep -vxF "$table")

# check_names WHAT COLUMN REGEX: every match of REGEX in the files is a value
# of COLUMN of the table.
check_names() {
  local what=$1 column=$2 regex=$3 known match
  known=$(architectures "$column")
  while IFS= read -r match; do
    grep -qxF "${match#*:*:}" <<<"$known" ||
      disagree "$match: $what that $table lacks"
  done < <(grep -noP "$regex" "${files[@]}" || true)
}

# Debian's own names of architectures, but for the old "arm", which is also
# the os.arch of a 32-bit ARM JVM, and "armel", the soft-float ARM that the
# loader tells apart from the hard-float one it carries libraries for.
debian_names=$(dpkg-architecture -L | grep -vxE 'arm|armel' | paste -sd '|')
check_names "names the architecture" debian "(?<![A-Za-z0-9])($debian_names)(?![A-Za-z0-9])"
check_names "names the triplet" triplet '(?<![A-Za-z0-9_])[a-z0-9_]+-linux-gnu[a-z0-9]*'
check_names "names the platform folder" java '(?<![A-Za-z0-9_])linux-[a-z0-9]+_[0-9]+'
check_names "names the dynamic loader" loader 'ld-linux[-a-z0-9_]*\.so\.[0-9]+'
check_names "names the binfmt format" binfmt \
  '(?<![A-Za-z0-9_])qemu-(?!(system|user|img|utils)(?![a-z0-9]))[a-z0-9]+'
check_names "names the JDK folder of the architecture" debian '(?<![A-Za-z0-9_])java-[0-9]+-openjdk-\K[a-z0-9]+'

# check_pairs FILE WHAT SED COLUMN: the lines "ARCH VALUE" that the sed
# script picks from FILE are ARCH's COLUMN for every architecture, and no
# others.
check_pairs() {
  local file=$1 what=$2 script=$3 column=$4
  local wanted found arch
  wanted=$(for arch in $(architectures); do
    printf '%s %s\n' "$arch" "$(architecture_field "$arch" "$column")"
  done | sort)
  found=$(sed -n "$script" "$file" | sort)
  [[ $found == "$wanted" ]] ||
    disagree "$file: $what are"$'\n'"$found"$'\n'"and the table's $column column gives"$'\n'"$wanted"
}
check_pairs scripts/find-jdks.sh "the OS_ARCH patterns" "s/^  \([a-z0-9]*\)) fits='\(.*\)' ;;$/\1 \2/p" \
  os-arch

# Every row has a value in each column; a row with a VM has all that
# scripts/test-vm.sh needs of it; each testbed is that of an architecture of
# the table which is its own testbed's first.
while IFS= read -r problem; do
  disagree "$table: $problem"
done < <(awk -F '\t' '/^#/ { next }
  !columns { columns = NF; next }
  NF != columns || /\t\t|^\t|\t$/ { print "the row of " $1 " has " NF " values, not one in each of " columns " columns" }' "$table")
for arch in $(architectures); do
  testbed=$(architecture_field "$arch" testbed)
  [[ $(architecture_field "$testbed" testbed 2>/dev/null) == "$testbed" ]] ||
    disagree "$table: $arch joins the testbed of $testbed, which is not the first of a testbed of its own"
  [[ $(architecture_field "$arch" vm-kernel) != - ]] || continue
  for column in vm-kernel-release vm-modules vm-emulator-package vm-emulator-release vm-threads; do
    [[ $(architecture_field "$arch" "$column") != - ]] ||
      disagree "$table: $arch has a VM and no $column, which scripts/test-vm.sh needs"
  done
  [[ $(architecture_field "$arch" vm-threads) == @(single|multi) ]] ||
    disagree "$table: the vm-threads of $arch is neither single nor multi"
  # scripts/install-prerequisites.sh installs the package of the VM's qemu.
  package=$(architecture_field "$arch" vm-emulator-package)
  grep -qw -- "$package" scripts/install-prerequisites.sh ||
    disagree "scripts/install-prerequisites.sh: does not install $package, the qemu of the VM of $arch"
done

# The version: the changelog's newest entry, then every name of an artifact
# of ours that carries a version.
mapfile -t released < <(sed -n 's/^[a-z0-9][a-z0-9.+-]* (\([0-9]*:\)\{0,1\}\([^)]*\)-[^-)]*).*/\2/p' \
  debian/changelog)
[[ ${released[0]:-} == "$version" ]] ||
  disagree "debian/changelog: the newest entry is of ${released[0]:-no version}, project(VERSION) is $version"

version_regex='[0-9]+(?:\.[0-9]+)+'
named_versions=(
  "(?<![A-Za-z0-9_])(?:microclock|shellrun)-\K$version_regex"
  "(?<![A-Za-z0-9_])(?:linelengths|lib(?:microclock|shellrun)-(?:jni|java))_\K$version_regex(?=-)"
  "(?:microclock|shellrun)/\K$version_regex(?=/)"
  "jni\.(?:precisionclock|systemexec)@\K$version_regex"
  "^\.TH .*\"linelengths \K$version_regex(?=\")"
)
mapfile -t versioned < <(printf '%s\n' "${files[@]}" | grep -vx debian/changelog)
for regex in "${named_versions[@]}"; do
  while IFS= read -r match; do
    [[ ${match#*:*:} == "$version" ]] || disagree "$match: a version other than project(VERSION) $version"
  done < <(grep -noP "$regex" "${versioned[@]}" || true)
done
# The version a POM gives our artifacts: its own, or that of a dependency.
for pom in $(printf '%s\n' "${versioned[@]}" | grep -E '(\.pom|/pom\.xml)$'); do
  while IFS= read -r -d '' match; do
    [[ $match == "$version" ]] || disagree "$pom: microclock or shellrun of version $match, not $version"
  done < <(grep -zoP "<artifactId>(?:microclock|shellrun)</artifactId>\s*<version>\K[^<]*" "$pom" || true)
done
for old in "${released[@]:1}"; do
  while IFS= read -r match; do
    disagree "$match: the version $old of an older release"
  done < <(grep -noP "(?<![0-9.])${old//./\\.}(?![0-9]|\.[0-9])" "${versioned[@]}" || true)
done

((problems == 0)) || {
  echo "FAIL: $problems disagreements with $table or project(VERSION) $version" >&2
  exit 1
}
echo "ok"
