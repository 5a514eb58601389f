#!/usr/bin/env bash
# Builds the armhf and arm64 presets and tests them under emulation. Both are
# cross-built in an amd64 Debian root with Debian's cross compilers; their
# ctest then runs there, the GoogleTest programs through qemu-user and the
# JUnit suites in the Java runtimes of an armhf and an arm64 Debian root,
# with -Xcheck:jni and native access enabled. Last, linelengths of each ARM
# build runs in its ARM root on a few inputs beside the x86-64 build
# (build/default, built first if needed) on the same inputs: the output, the
# narration, the diagnostics and the status must be the same bytes.
#
# Prints one line a result and a summary, and ends with status 1 on any
# failure. Needs root (it runs itself again through sudo), debootstrap,
# qemu-user-static and binfmt-support: it mounts binfmt_misc and enables the
# qemu-arm and qemu-aarch64 formats where they are not, and puts both back as
# they were when done. The roots are made on the first run and kept in the
# cache folder of scripts/debian-root.sh (see scripts/arm-roots.sh). Leaves
# behind the build trees build/armhf and build/arm64 and the logs in
# build/arm-logs/, all owned by the user who started the script.
set -euo pipefail

# shellcheck source=scripts/debian-root.sh
source "$(dirname "$0")/debian-root.sh"
# shellcheck source=scripts/arm-roots.sh
source "$(dirname "$0")/arm-roots.sh"
as_root "$0" "$@"
cd "$(dirname "$0")/.."
clone=$PWD
logs=build/arm-logs
started=$SECONDS
passed=0
failed=0

as_user mkdir -p "$logs"
compare=""
finish() {
  unmount_roots
  restore_emulation
  [[ -z $compare ]] || rm -rf --one-file-system "$compare"
  hand_back build/armhf build/arm64 "$logs"
}
trap finish EXIT

result() {
  if [[ $2 == PASS ]]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
  fi
  printf '%-5s %-6s %s\n' "$2" "$1" "$3"
}

read -r -a architectures < <(arm_architectures | paste -sd ' ')
for arch in "${architectures[@]}"; do
  enable_emulation "$(arm_binfmt "$arch")"
done

echo "=== the x86-64 build"
[[ -f build/default/build.ninja ]] || as_user cmake --preset default >"$logs/default.log"
as_user cmake --build --preset default --target linelengths >>"$logs/default.log"

echo "=== the roots"
# Made side by side on the first run, each logged in its cache folder.
declare -A root
for name in cross "${architectures[@]}"; do
  if [[ $name == cross ]]; then
    cross_root >"$logs/root-$name" &
  else
    jvm_root "$name" >"$logs/root-$name" &
  fi
done
for name in cross "${architectures[@]}"; do
  wait -n || { echo "a root could not be made" >&2 && exit 1; }
done
for name in cross "${architectures[@]}"; do
  root[$name]=$(<"$logs/root-$name")
  rm "$logs/root-$name"
done
echo "roots ready after $((SECONDS - started)) s"

# Each ARM root sees the clone at its own path and keeps /tmp in memory: the
# armhf JVM under qemu-user reads ext4 folders with EOVERFLOW. The cross root
# sees the clone too, and each ARM root under /arm, where the build's Java
# tests find its runtimes and run them with chroot.
for arch in "${architectures[@]}"; do
  root_mount "${root[$arch]}" /proc -t proc proc
  # The tmpfs goes first, so that a clone under /tmp stays visible on top of it.
  root_mount "${root[$arch]}" /tmp -t tmpfs tmpfs
  root_mount "${root[$arch]}" "$clone" --bind "$clone"
  root_mount "${root[cross]}" "/arm/$arch" --rbind "${root[$arch]}"
done
root_mount "${root[cross]}" "$clone" --bind "$clone"
# The test of the narration on a terminal opens a pseudo-terminal.
root_mount "${root[cross]}" /dev/pts -t devpts devpts -o newinstance,ptmxmode=0666
root_mount "${root[cross]}" /dev/ptmx --bind "${root[cross]}/dev/pts/ptmx"

# Turns ctest's lines into result lines.
ctest_results() {
  local arch=$1 line name outcome
  while IFS= read -r line; do
    [[ $line =~ Test\ +#[0-9]+:\ ([^ ]+)\ \.*\ +(\*\*\*)?([A-Za-z]+) ]] || continue
    name=${BASH_REMATCH[1]} outcome=${BASH_REMATCH[3]}
    if [[ $outcome == Passed ]]; then
      result "$arch" PASS "$name"
    else
      result "$arch" FAIL "$name ($outcome; see $logs/ctest-$arch.log)"
    fi
  done
}

for arch in "${architectures[@]}"; do
  echo "=== $arch: build (log: $logs/build-$arch.log)"
  step=$SECONDS
  if in_root "${root[cross]}" sh -c "cd '$clone' && cmake --preset $arch -DJAVA_TESTS=ON \
      -DBINARY_CHECKS=ON -DTEST_JAVA_ROOT=/arm/$arch '-DTEST_JAVA_LAUNCHER=chroot;/arm/$arch' && cmake --build --preset $arch" \
    >"$logs/build-$arch.log" 2>&1; then
    result "$arch" PASS "build ($((SECONDS - step)) s)"
  else
    result "$arch" FAIL "build (see $logs/build-$arch.log)"
    continue
  fi

  echo "=== $arch: ctest (log: $logs/ctest-$arch.log)"
  step=$SECONDS
  status=0
  in_root "${root[cross]}" sh -c "cd '$clone' && ctest --preset $arch" >"$logs/ctest-$arch.log" 2>&1 ||
    status=$?
  ctest_results "$arch" <"$logs/ctest-$arch.log"
  if ((status != 0)); then
    result "$arch" FAIL "ctest ended with status $status"
  elif ! grep -q "Test *#[0-9]*: java\.[^ ]*-$arch\.jni\." "$logs/ctest-$arch.log"; then
    result "$arch" FAIL "ctest ran no JUnit suite in an $arch JVM"
  else
    result "$arch" PASS "ctest ($((SECONDS - step)) s)"
  fi
done

echo "=== linelengths on ARM against x86-64"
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
# machine or, with $2 an ARM root, that build inside it; leaves the narration,
# the diagnostics and the status beside the files.
run_case() {
  local dir=$1 arch=$2
  shift 2
  local status=0
  if [[ $arch == x86-64 ]]; then
    env -C "$dir" "$clone/build/default/linelengths/linelengths" "$@" >"$dir/.narration" \
      2>"$dir/.errors" || status=$?
  else
    in_root "${root[$arch]}" env -C "${dir#"${root[$arch]}"}" "$clone/build/$arch/linelengths/linelengths" \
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
      if [[ $side == x86-64 ]]; then
        dir=$compare/$arch-$name
      else
        dir=${root[$arch]}/tmp/compare-$name
      fi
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

echo "=== $passed passed, $failed failed, in $((SECONDS - started)) s"
((failed == 0))
