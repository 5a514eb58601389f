#!/usr/bin/env bash
# Runs the bundled jars of build/maven in the JVMs of Debian releases that
# the project is not built on but whose users may take the jars: Debian 11
# (bullseye, C library 2.31) with OpenJDK 11 and 17, and Debian unstable
# with OpenJDK 8 and 11 (proof_openjdk_versions of scripts/debian-root.sh
# names them); and those of this release for an architecture built by
# emulation alone, Debian 12's armel JVM (jvm_root_versions of
# scripts/test-roots.sh). With QEMU_CPU in the environment, an emulated
# root's JVMs run on that CPU model of qemu-user (arm1176, for instance).
# Each root is a Debian root of one release and architecture, with the JVMs
# of the architectures that join its testbed beside its own
# (cmake/architectures.tsv): amd64 with i386, arm64 with armhf. In every JVM
# found there (scripts/find-jdks.sh) it runs, with an empty
# java.library.path, so that the libraries come out of the jars, and the
# options that scripts/check-options.sh gives that JVM (-Xcheck:jni and
# native access enabled on JDK 17, none on 8 and 11):
#   - examples/java/Main.java on the class path, compiled here with the
#     project's javac options (java/javac.args), which must print a clock
#     reading within its period and the decoded status of `exit 3`;
#   - on JDK 9 and later, the application of tests/jlink as a module on the
#     module path beside the jars' modules;
#   - each JUnit suite of build/default/tests/java_tests.jar in a JVM of its
#     own, as ctest runs the java.*.bundled.* tests, on JUnit's console
#     launcher of this machine.
# Any WARNING or FATAL ERROR a JVM prints fails its step.
#
#   scripts/test-jvms.sh ROOT...     the roots named, SUITE-ARCH each:
#                                    bullseye-amd64, unstable-armhf... (the
#                                    proof, proof/CMakeLists.txt, runs one
#                                    root a part: jvms.ROOT)
#
# Needs build/maven (scripts/build-maven.sh, which scripts/test.sh runs; it
# carries the ARM libraries only when build/armhf and build/arm64 were built
# first, as .ci/run does) and build/default's java_tests.jar, a JDK here to
# compile the applications, and what scripts/debian-root.sh needs to make
# roots (mmdebstrap; qemu-user-static with its formats enabled for the ARM
# roots). The roots are made on the first run, the emulated ones slowly, and
# kept in the cache folder of scripts/debian-root.sh. Prints one PASS or
# FAIL line a root and JVM, and a summary; ends with status 1 on any
# failure, 2 for a wrong call. Leaves the logs in build/jvm-logs/ROOT/ (or
# ROOT-CPU/, on QEMU_CPU), one a JVM and step.
set -euo pipefail

# shellcheck source=scripts/debian-root.sh
source "$(dirname "$0")/debian-root.sh"
# shellcheck source=scripts/architectures.sh
source "$(dirname "$0")/architectures.sh"
# shellcheck source=scripts/test-roots.sh
source "$(dirname "$0")/test-roots.sh"
# shellcheck source=examples/java/printed.sh
source "$(dirname "$0")/../examples/java/printed.sh"
cd "$(dirname "$0")/.."

usage() {
  sed -n '/^#   scripts\/test-jvms.sh/,/^#$/p' "$0" | sed 's/^# \{0,1\}//'
}

case ${1-} in
  --help | -h) usage && exit 0 ;;
  '' | -*) usage >&2 && exit 2 ;;
  *) roots=("$@") ;;
esac

maven=build/maven/invalid/linelengths
java_tests=build/default/tests/java_tests.jar
junit_files=(build/default/tests/junit-{console,command,suites})
started=$SECONDS
passed=0
failed=0

# The jar of artifact $1 in build/maven, of the version its metadata gives.
maven_jar() {
  local version
  version=$(sed -n 's:.*<release>\(.*\)</release>.*:\1:p' "$maven/$1/maven-metadata.xml" 2>/dev/null)
  echo "$maven/$1/$version/$1-$version.jar"
}

microclock=$(maven_jar microclock)
shellrun=$(maven_jar shellrun)
for file in "$microclock" "$shellrun" "$java_tests" "${junit_files[@]}"; do
  [[ -f $file ]] && continue
  echo "no $file: build/maven and build/default come from scripts/test.sh (or" \
    "cmake --workflow --preset default and scripts/build-maven.sh)" >&2
  exit 1
done
junit=$(cat build/default/tests/junit-console)
for root in "${roots[@]}"; do
  [[ $root =~ ^([a-z]+)-([a-z0-9]+)$ ]] || { echo "not a root: $root (SUITE-ARCH)" >&2 && exit 2; }
  jvm_root_versions "${BASH_REMATCH[1]}" >/dev/null
  binfmt=$(architecture_field "${BASH_REMATCH[2]}" binfmt)
  [[ $binfmt == - ]] || require_emulation "$binfmt"
done

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT

# JUnit's console launcher as the roots run it. Debian's carries the Open
# Test Reporting listener, compiled for Java 11, among its services, and a
# Java 8 JVM cannot start the launcher even with that listener off; the
# copy lists it no more.
junit_launcher() {
  local services=META-INF/services/org.junit.platform.launcher.TestExecutionListener
  cp "$junit" "$stage/junit.jar"
  mkdir -p "$stage/junit/${services%/*}"
  unzip -p "$junit" "$services" | grep -v '^org\.junit\.platform\.reporting\.open\.xml\.' \
    >"$stage/junit/$services" || true
  jar --update --file "$stage/junit.jar" -C "$stage/junit" "$services"
}

# What every root sees under /proof: the two jars, the two applications, the
# suites, JUnit's console launcher and an empty folder for
# java.library.path.
stage_proof() {
  mkdir -p "$stage/jars" "$stage/empty" "$stage/classpath" "$stage/module" "$stage/project/scripts"
  cp "$microclock" "$stage/jars/microclock.jar"
  cp "$shellrun" "$stage/jars/shellrun.jar"
  cp "$java_tests" "$stage/java_tests.jar"
  junit_launcher
  javac @java/javac.args -cp "$microclock:$shellrun" -d "$stage/classpath" examples/java/Main.java
  jar --create --file "$stage/classpath.jar" -C "$stage/classpath" .
  # A module descriptor needs Java 9 classes; javac takes the last --release.
  javac @java/javac.args --release 9 --module-path "$microclock:$shellrun" -d "$stage/module" \
    tests/jlink/module-info.java tests/java/jni/linked/Main.java
  jar --create --file "$stage/module.jar" --main-class jni.linked.Main -C "$stage/module" .
  # The options of the JVMs that check the libraries, found inside each root.
  cp scripts/check-options.sh "$stage/project/scripts/"
  cp -r java "$stage/project/"
  # JUnit's console launcher takes a command from 1.10 on; the build found
  # out, and it lists the suites that ctest runs.
  junit_command=$(cat build/default/tests/junit-command)
  mapfile -t suites <build/default/tests/junit-suites
  ((${#suites[@]})) || { echo "build/default/tests/junit-suites names no suite" >&2 && return 1; }
}

# Runs the JVM of home $3 in root $2 with the arguments $4..., its output and
# diagnostics into the log $1; fails on a status other than 0 or any warning
# the JVM printed.
run_java() {
  local log=$1 dir=$2 home=$3 status=0
  shift 3
  in_root "$dir" "$home/bin/java" "$@" >"$log" 2>&1 || status=$?
  echo "status $status" >>"$log"
  ((status == 0)) && ! grep -Eq 'WARNING|FATAL ERROR' "$log" && sed '$d' "$log" >"$log.printed"
}

# Checks that the application printed (log $1 but the status line) the
# lines $2... and nothing else.
printed() {
  local log=$1
  shift
  [[ $(<"$log.printed") == "$(printf '%s\n' "$@")" ]]
}

# Runs every step in the JVM of home $3 in root $2, named $1 in the logs;
# prints the steps that failed, and fails if any did.
prove_jvm() {
  local name=$1 dir=$2 home=$3 options=() failures=() suite log junit_arguments
  local jars=/proof/jars/microclock.jar:/proof/jars/shellrun.jar
  log=$logs/$name.options.log
  if ! in_root "$dir" bash /proof/project/scripts/check-options.sh "$home/bin/java" >"$log" 2>&1; then
    echo "options" && return 1
  fi
  mapfile -t options <"$log"
  options+=(-Djava.library.path=/proof/empty)

  log=$logs/$name.classpath.log
  run_java "$log" "$dir" "$home" "${options[@]}" -cp "/proof/classpath.jar:$jars" Main exit 3 &&
    example_printed --only "$(<"$log.printed")" || failures+=(classpath)
  # A runtime of JDK 9 or later keeps its modules in lib/modules; Java 8 has
  # no module path.
  if [[ -f $dir$home/lib/modules ]]; then
    log=$logs/$name.module.log
    run_java "$log" "$dir" "$home" "${options[@]}" --module-path "$jars:/proof/module.jar" -m jni.linked &&
      printed "$log" "jni.precisionclock reads within the period: true" "jni.systemexec status: 768" ||
      failures+=(module)
  fi
  for suite in "${suites[@]}"; do
    # shellcheck disable=SC2206 # the command is one word or none
    junit_arguments=($junit_command --class-path "/proof/java_tests.jar:$jars" --select-class "$suite"
      --disable-banner --disable-ansi-colors --details=tree --fail-if-no-tests)
    run_java "$logs/$name.$suite.log" "$dir" "$home" "${options[@]}" \
      -jar /proof/junit.jar "${junit_arguments[@]}" || failures+=("$suite")
  done
  ((${#failures[@]} == 0)) || { echo "${failures[*]}" && return 1; }
}

result() {
  if [[ $1 == PASS ]]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
  fi
  printf '%-5s %-16s %s\n' "$@"
}

echo "=== the applications and the suites"
stage_proof

echo "=== the roots: ${roots[*]}"
declare -A root_dir
for root in "${roots[@]}"; do
  root_dir[$root]=$(jvm_root "${root%%-*}" "${root#*-}") || { echo "the root $root could not be made" >&2 && exit 1; }
  # The JVMs write into /tmp, held in memory for the armhf JVM under
  # qemu-user (docs/testing.md, under "The emulated architectures", says why).
  root_mount "${root_dir[$root]}" --tmpfs /tmp --bind "$stage" /proof
done
echo "roots ready after $((SECONDS - started)) s"

for root in "${roots[@]}"; do
  dir=${root_dir[$root]}
  logs=build/jvm-logs/$root${QEMU_CPU:+-$QEMU_CPU}
  rm -rf "$logs"
  mkdir -p "$logs"
  arch=${root#*-}
  homes=()
  mapfile -t jvm_architectures < <(echo "$arch" && testbed_companions "$arch")
  for jvm_arch in "${jvm_architectures[@]}"; do
    mapfile -t -O "${#homes[@]}" homes < <(scripts/find-jdks.sh "$jvm_arch" "$dir" || true)
  done
  # Each architecture's JVM of each version the root was made with.
  read -r -a versions < <(jvm_root_versions "${root%%-*}")
  if ((${#homes[@]} != ${#versions[@]} * ${#jvm_architectures[@]})); then
    result FAIL "$root" "JVMs found: ${homes[*]}, for OpenJDK ${versions[*]} on ${jvm_architectures[*]} (in $dir)"
  fi
  for home in "${homes[@]}"; do
    jdk=${home##*/}
    step=$SECONDS
    if steps=$(prove_jvm "${root%%-*}.$jdk" "$dir" "$home"); then
      result PASS "$root" "$jdk ($((SECONDS - step)) s)"
    else
      result FAIL "$root" "$jdk ($((SECONDS - step)) s): $steps (see $logs/${root%%-*}.$jdk.*.log)"
    fi
  done
done

echo "=== $passed passed, $failed failed, in $((SECONDS - started)) s"
((failed == 0))
