#!/usr/bin/env bash
# Builds the presets of the emulated architectures (those of
# cmake/architectures.tsv whose programs run here under qemu-user: armhf and
# arm64) and tests them under emulation. Each is cross-built in an amd64
# Debian root with Debian's cross compilers; its ctest then runs there, the
# GoogleTest programs through qemu-user on the cross C library (and the
# stdbuf library of the architecture's coreutils, which the root keeps
# beside it). Last, linelengths of each emulated build runs on a few inputs
# beside the x86-64 build (build/default, built first if needed) on the same
# inputs: the output, the narration, the diagnostics and the status must be
# the same bytes. With --jvm, the JUnit suites run too, in the Java runtime
# of a Debian root of each emulated architecture (with -Xcheck:jni and
# native access enabled), and linelengths runs in those roots, on Debian's
# own C library of the architecture; installing a JVM under emulation makes
# those roots the dearest part of all the tests, so only the release run
# asks for them (scripts/test-all.sh).
#
#   scripts/test-emulated.sh [--jvm]
#
# Prints one line a result, read from the JUnit file that ctest writes
# (build/emulated-logs/ctest-ARCH.xml) and the XML files of GoogleTest, and
# a summary that names every test skipped and why; a test that cannot work
# in the cross root runs on this machine instead. Ends with status 1 on any
# failure. Runs as the user who started it, with that user's subordinate ids
# (see scripts/debian-root.sh); needs mmdebstrap and qemu-user-static, with
# the formats of the emulated architectures enabled
# (scripts/install-prerequisites.sh enables them). The roots are made on the
# first run and kept in the cache folder of scripts/debian-root.sh (see
# scripts/test-roots.sh); the emulated ones serve the package tests and the
# VMs too. Leaves behind the build trees build/ARCH and the logs in
# build/emulated-logs/.
set -euo pipefail

# shellcheck source=scripts/debian-root.sh
source "$(dirname "$0")/debian-root.sh"
# shellcheck source=scripts/architectures.sh
source "$(dirname "$0")/architectures.sh"
# shellcheck source=scripts/test-roots.sh
source "$(dirname "$0")/test-roots.sh"
cd "$(dirname "$0")/.."
jvm=0
case ${1-} in
  '') ;;
  --jvm) jvm=1 ;;
  *) echo "usage: scripts/test-emulated.sh [--jvm]" >&2 && exit 2 ;;
esac
clone=$PWD
logs=build/emulated-logs
started=$SECONDS
passed=0
failed=0

mkdir -p "$logs"
compare=""
trap '[[ -z $compare ]] || rm -rf --one-file-system "$compare"' EXIT

result() {
  if [[ $2 == PASS ]]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
  fi
  printf '%-5s %-6s %s\n' "$2" "$1" "$3"
}

read -r -a architectures < <(emulated_architectures | paste -sd ' ')
for arch in "${architectures[@]}"; do
  require_emulation "$(architecture_field "$arch" binfmt)"
done

echo "=== the x86-64 build"
[[ -f build/default/build.ninja ]] || cmake --preset default >"$logs/default.log"
cmake --build --preset default --target linelengths >>"$logs/default.log"

echo "=== the roots"
# Made side by side on the first run, each logged in its cache folder.
declare -A root gtest_results
names=(cross)
((jvm == 0)) || names+=("${architectures[@]}")
for name in "${names[@]}"; do
  if [[ $name == cross ]]; then
    cross_root >"$logs/root-$name" &
  else
    emulated_root "$name" >"$logs/root-$name" &
  fi
done
for name in "${names[@]}"; do
  wait -n || { echo "a root could not be made" >&2 && exit 1; }
done
for name in "${names[@]}"; do
  root[$name]=$(<"$logs/root-$name")
  rm "$logs/root-$name"
done
echo "roots ready after $((SECONDS - started)) s"

# The cross root sees the clone at its own path, and each emulated root under
# /emulated, where the build's Java tests find its runtimes and run them with
# chroot. Each emulated root, there and entered itself, sees the clone and a
# /dev and /proc of its own too and keeps /tmp in memory: the armhf JVM under
# qemu-user reads ext4 folders with EOVERFLOW. The tmpfs goes first, so that
# a clone under /tmp stays visible on top of it. bwrap's /dev has the
# pseudo-terminals of its own that the test of the narration on a terminal
# opens.
for arch in "${architectures[@]}"; do
  [[ -v root[$arch] ]] || continue
  root_mount "${root[$arch]}" --tmpfs /tmp --bind "$clone" "$clone"
  inside=/emulated/$arch
  root_mount "${root[cross]}" --bind "${root[$arch]}" "$inside" --dev "$inside/dev" --proc "$inside/proc" \
    --tmpfs "$inside/tmp" --bind "$clone" "$inside$clone"
done
root_mount "${root[cross]}" --bind "$clone" "$clone"

# The folder of the cross C library of $1 as this machine sees it, which
# qemu-user takes as QEMU_LD_PREFIX to run $1's programs here.
cross_libraries() {
  echo "${root[cross]}/usr/$(architecture_field "$1" triplet)"
}

# Prints a line for each test of the JUnit file that ctest wrote, $1: its
# status (run, fail, notrun or disabled), its name and, for a GoogleTest case
# that skipped, the reason it gave, from the XML files that GoogleTest wrote
# ($2..., each a file or a folder of them). A case that ctest runs once a
# way of scanning (NAME.portable_scan) takes the reason of NAME.
junit_tests() {
  python3 - "$@" <<'EOF'
import glob
import os
import sys
import xml.etree.ElementTree as ElementTree

reasons = {}
for place in sys.argv[2:]:
    files = glob.glob(os.path.join(place, "*.xml")) if os.path.isdir(place) else [place]
    for path in files:
        for case in ElementTree.parse(path).getroot().iter("testcase"):
            skipped = case.find("skipped")
            if skipped is not None:
                # The message is the place of the skip, a line feed and the reason.
                message = skipped.get("message", "")
                reason = message.partition("\n")[2] or message
                reasons[case.get("classname") + "." + case.get("name")] = " ".join(reason.split())
for case in ElementTree.parse(sys.argv[1]).getroot().iter("testcase"):
    name = case.get("name")
    reason = reasons.get(name) or reasons.get(name.rpartition(".")[0], "")
    print(case.get("status"), name, reason, sep="\t")
EOF
}

# The test that cannot work in the cross root, and why: a process under
# chroot may not make a user namespace. It runs on this machine instead,
# through binfmt with the cross C library.
elsewhere=LineLengths.TellsFilesOnTwoFileSystemsApart
elsewhere_reason="unshare -rm is refused under chroot"
skips=()

# Whether this machine starts a program of $1 through binfmt inside a user
# and mount namespace of its own, as the test of two file systems does; in the
# Debian 13 root of scripts/test-release.sh that start fails with "Permission
# denied". linelengths without arguments ends with its usage status, unshare
# with 126 or 127 when it cannot start it; what it said goes to $2.
runs_in_user_namespace() {
  local status=0
  QEMU_LD_PREFIX=$(cross_libraries "$1") unshare -rm "$clone/build/$1/linelengths/linelengths" >"$2" 2>&1 ||
    status=$?
  ((status != 126 && status != 127))
}

# Runs the GoogleTest case $2 of the build for $1 on this machine; a case
# that skips there as well is a skip.
run_elsewhere() {
  local arch=$1 name=$2 status=0
  local log=$logs/elsewhere-$arch-$name.log test=$clone/build/$arch/tests/linelengths_test
  if ! runs_in_user_namespace "$arch" "$log"; then
    skip "$arch" "$name" "in the cross root $elsewhere_reason, and this machine cannot start an $arch program inside unshare -rm (see $log)"
    return
  fi
  local results=$logs/elsewhere-$arch-$name.xml outcome
  rm -f "$results"
  QEMU_LD_PREFIX=$(cross_libraries "$arch") "$test" --gtest_filter="$name" --gtest_output="xml:$results" \
    >"$log" 2>&1 || status=$?
  outcome=$(junit_tests "$logs/ctest-$arch.xml" "$results" 2>>"$log" | awk -F '\t' -v name="$name" '$2 == name { print $3 }')
  if ((status != 0)) || [[ ! -s $results ]]; then
    result "$arch" FAIL "$name, run on this machine (see $log)"
  elif [[ -n $outcome ]]; then
    skip "$arch" "$name" "$outcome"
  else
    result "$arch" PASS "$name, run on this machine (in the cross root $elsewhere_reason)"
  fi
}

skip() {
  printf '%-5s %-6s %s: %s\n' SKIP "$1" "$2" "$3"
  skips+=("$1 $2: $3")
}

# Turns ctest's JUnit file into result lines; tests skipped in the cross root
# run where they can.
ctest_results() {
  local arch=$1 status name reason tests
  if ! tests=$(junit_tests "$logs/ctest-$arch.xml" "${gtest_results[$arch]}" 2>"$logs/results-$arch.log"); then
    result "$arch" FAIL "the results of ctest or GoogleTest could not be read (see $logs/results-$arch.log)"
    return
  fi
  while IFS=$'\t' read -r status name reason; do
    [[ -n $name ]] || continue
    case $status in
      run) result "$arch" PASS "$name" ;;
      fail) result "$arch" FAIL "$name (see $logs/ctest-$arch.log)" ;;
      *)
        if [[ $name == "$elsewhere" ]]; then
          run_elsewhere "$arch" "$name"
        else
          skip "$arch" "$name" "${reason:-$status}"
        fi
        ;;
    esac
  done <<<"$tests"
}

for arch in "${architectures[@]}"; do
  echo "=== $arch: build (log: $logs/build-$arch.log)"
  step=$SECONDS
  java=-DJAVA_TESTS=OFF
  ((jvm == 0)) || java="-DJAVA_TESTS=ON -DTEST_JAVA_ROOT=/emulated/$arch '-DTEST_JAVA_LAUNCHER=chroot;/emulated/$arch'"
  if in_root "${root[cross]}" sh -c "cd '$clone' && cmake --preset $arch $java -DBINARY_CHECKS=ON &&
      cmake --build --preset $arch" >"$logs/build-$arch.log" 2>&1; then
    result "$arch" PASS "build ($((SECONDS - step)) s)"
  else
    result "$arch" FAIL "build (see $logs/build-$arch.log)"
    continue
  fi

  echo "=== $arch: ctest (log: $logs/ctest-$arch.log)"
  step=$SECONDS
  status=0
  # Each GoogleTest case writes its results into a file of its own there.
  gtest_results[$arch]=build/$arch/tests/gtest-results
  rm -rf "$logs/ctest-$arch.xml" "${gtest_results[$arch]}"
  in_root "${root[cross]}" sh -c "cd '$clone' && ctest --preset $arch --output-junit '$clone/$logs/ctest-$arch.xml'" \
    >"$logs/ctest-$arch.log" 2>&1 || status=$?
  if [[ ! -f $logs/ctest-$arch.xml ]]; then
    result "$arch" FAIL "ctest wrote no results, status $status (see $logs/ctest-$arch.log)"
    continue
  fi
  ctest_results "$arch"
  if ((status != 0)); then
    result "$arch" FAIL "ctest ended with status $status"
  elif ((jvm)) && ! grep -q "^run	java\.[^	]*-$arch\.jni\." <<<"$(junit_tests "$logs/ctest-$arch.xml")"; then
    result "$arch" FAIL "ctest ran no JUnit suite in an $arch JVM"
  else
    result "$arch" PASS "ctest ($((SECONDS - step)) s)"
  fi
done

echo "=== linelengths under emulation against x86-64"
# Each case: a name, the input (its bytes with printf's %b escapes, or @ and
# a file) and the arguments.
# Every path is relative, so that the narration of both runs is the same.
cases=(
  "sample|@samples/exemplo.txt|input.txt output.txt"
  "empty||input.txt output.txt"
  "mixed|abc\r\n\n\0nul\n\xe9t\xe9\n\tend|input.txt output.txt extra"
  "long|@long|input.txt output.txt"
  "no-arguments||"
  "one-argument||input.txt"
  "missing-input||missing.txt output.txt"
  "same-file|abc\n|input.txt input.txt"
  "folder-input||. output.txt"
)
compare=$(mktemp -d)
head -c 40000 /dev/zero | tr '\0' x >"$compare/long"
printf '\n%s\n' "$(head -c 16383 /dev/zero | tr '\0' y)" >>"$compare/long"

# Runs linelengths in $1 with the arguments $3..., the x86-64 one on this
# machine or, with $2 an emulated architecture, that build: in its root when
# there is one, otherwise here on the cross C library. Leaves the narration,
# the diagnostics and the status beside the files.
run_case() {
  local dir=$1 arch=$2
  shift 2
  local status=0
  if [[ $arch == x86-64 ]]; then
    env -C "$dir" "$clone/build/default/linelengths/linelengths" "$@" >"$dir/.narration" \
      2>"$dir/.errors" || status=$?
  elif [[ ! -v root[$arch] ]]; then
    QEMU_LD_PREFIX=$(cross_libraries "$arch") env -C "$dir" "$clone/build/$arch/linelengths/linelengths" "$@" \
      >"$dir/.narration" 2>"$dir/.errors" || status=$?
  else
    in_root --bind "$dir" /compare "${root[$arch]}" env -C /compare "$clone/build/$arch/linelengths/linelengths" \
      "$@" >"$dir/.narration" 2>"$dir/.errors" || status=$?
  fi
  echo "$status" >"$dir/.status"
}

for arch in "${architectures[@]}"; do
  [[ -x build/$arch/linelengths/linelengths ]] || { result "$arch" FAIL "no linelengths to compare"; continue; }
  for row in "${cases[@]}"; do
    IFS='|' read -r name input arguments <<<"$row"
    read -r -a arguments <<<"$arguments"
    for side in x86-64 "$arch"; do
      dir=$compare/$arch-$name
      [[ $side == x86-64 ]] || dir+=-emulated
      rm -rf "$dir"
      mkdir -p "$dir"
      case $input in
        @long) cp "$compare/long" "$dir/input.txt" ;;
        @*) cp "${input#@}" "$dir/input.txt" ;;
        '') [[ $name == empty ]] && : >"$dir/input.txt" ;;
        *) printf '%b' "$input" >"$dir/input.txt" ;;
      esac
      run_case "$dir" "$side" "${arguments[@]}"
    done
    if diff -r "$compare/$arch-$name" "$dir" >"$logs/compare-$arch-$name.diff" 2>&1; then
      result "$arch" PASS "linelengths.$name (status $(<"$dir/.status"))"
      rm "$logs/compare-$arch-$name.diff"
    else
      result "$arch" FAIL "linelengths.$name (see $logs/compare-$arch-$name.diff)"
    fi
  done
done

summary="$passed passed, $failed failed, ${#skips[@]} skipped"
if ((${#skips[@]} > 0)); then
  summary+=" ($(printf '%s; ' "${skips[@]}" | sed 's/; $//'))"
fi
echo "=== $summary, in $((SECONDS - started)) s"
((failed == 0))
