#!/usr/bin/env bash
# Checks the Maven repository that scripts/build-maven.sh lays out in
# build/maven/: both artifacts hold their jar, POM, sources and javadoc jars,
# a jmod for each platform the jar carries, and maven-metadata.xml, each with
# checksums that match; each jar carries the library of every preset built,
# the licence, the POM and pom.properties; the jar's and the jmods' module
# descriptors carry the project's version; every class of the jars is Java
# 8's but the jar's module descriptor, Java 9's at
# META-INF/versions/9/module-info.class (tests/CheckJarClasses.cmake), and
# each jmod has one at its root. Then the two jars from there,
# alone on the class path with an empty java.library.path, pass the JUnit
# suites on every JDK of each architecture they carry a library for that has
# a JDK here, with -Xcheck:jni and native access enabled, and pass the checks
# of tests/check_bundled.sh; the jmods of that platform pass those of
# tests/check_jlink.sh on each of those JDKs that has jlink. Needs the default
# preset built (its test classes); leaves nothing behind.
#
#   tests/check_maven.sh
#
# Ends with status 1 on the first check that fails, which it names.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/architectures.sh
source scripts/architectures.sh
# shellcheck source=examples/java/printed.sh
source examples/java/printed.sh

repository=build/maven/invalid/linelengths
version=$(sed -n 's/^version=//p' build/default/build-facts)
junit=$(cat build/default/tests/junit-console)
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
  for preset in $(architectures preset); do
    [[ -f build/$preset/$name/$name-bundled.jar ]] || continue
    own=$(unzip -Z1 "build/$preset/$name/$name-bundled.jar" | grep "/lib$name\.so$")
    # The listing is taken whole first: grep -q would stop reading at its match
    # and fail the pipeline by the listing's SIGPIPE.
    names=$(unzip -Z1 "$base.jar")
    grep -qx "$own" <<<"$names" || fail "$base.jar lacks $own of build/$preset"
  done
done

echo "=== metadata"
declare -A modules=([microclock]=jni.precisionclock [shellrun]=jni.systemexec)
for name in microclock shellrun; do
  base=$repository/$name/$version/$name-$version maven=META-INF/maven/invalid.linelengths/$name
  for jar in "$base".jar "$base"-{sources,javadoc}.jar; do
    entries=$(unzip -Z1 "$jar")
    for entry in META-INF/LICENSE "$maven/pom.xml" "$maven/pom.properties"; do
      [[ $'\n'$entries$'\n' == *$'\n'$entry$'\n'* ]] || fail "$jar lacks $entry"
    done
    cmp -s LICENSE <(unzip -p "$jar" META-INF/LICENSE) || fail "$jar: META-INF/LICENSE is not LICENSE"
    cmp -s "$name/$name.pom" <(unzip -p "$jar" "$maven/pom.xml") || fail "$jar: pom.xml is not $name.pom"
    properties=$(unzip -p "$jar" "$maven/pom.properties")
    [[ $properties == $'artifactId='$name$'\ngroupId=invalid.linelengths\nversion='$version ]] ||
      fail "$jar: pom.properties reads $properties"
  done
  # The descriptor is the multi-release jar's for Java 9 and later.
  described=$(jar --describe-module --file "$base.jar" --release 9)
  [[ $described == *$'\n'"${modules[$name]}@$version "* ]] || fail "$base.jar describes $described"
  carried=$(unzip -Z1 "$base.jar")
  for platform in $(sed -n 's|^jni/[a-z]*/\([^/]*\)/lib[a-z]*\.so$|\1|p' <<<"$carried"); do
    jmod=$base-$platform.jmod
    [[ -f $jmod ]] || fail "no $jmod"
    [[ $(<"$jmod.sha1") == "$(sha1sum "$jmod" | cut -d' ' -f1)" ]] || fail "$jmod.sha1 does not match"
    described=$(jmod describe "$jmod")
    [[ $described == "${modules[$name]}@$version"$'\n'* ]] || fail "$jmod describes $described"
    listed=$(jmod list "$jmod")
    for entry in lib/lib$name.so classes/module-info.class; do
      [[ $'\n'$listed$'\n' == *$'\n'$entry$'\n'* ]] || fail "$jmod lacks $entry: $listed"
    done
  done
done

echo "=== class versions"
cmake -DMODULAR_JARS="$repository/microclock/$version/microclock-$version.jar;$repository/shellrun/$version/shellrun-$version.jar" \
  -DWORK="$scratch/classes" -P tests/CheckJarClasses.cmake || fail "the jars hold classes other than Java 8's"

jars=$repository/microclock/$version/microclock-$version.jar:$repository/shellrun/$version/shellrun-$version.jar

# The console launcher's command, "execute" or none, as configuring found it.
read -r -a junit_command <build/default/tests/junit-command

for platform in $(unzip -Z1 "${jars%%:*}" | sed -n 's|^jni/precisionclock/\([^/]*\)/.*\.so$|\1|p'); do
  arch=$(architecture_where java "$platform")
  homes=$(scripts/find-jdks.sh "$arch") || {
    echo "=== $platform: no JDK for $arch here, not run"
    continue
  }
  for home in $homes; do
    echo "=== $platform: $home"
    options=$(scripts/check-options.sh "$home/bin/java")
    mapfile -t options < <(printf '%s' "$options")
    output=$("$home/bin/java" "${options[@]}" \
      -Djava.library.path="$scratch/empty" -jar "$junit" "${junit_command[@]}" \
      --class-path "build/default/tests/java_tests.jar:$jars" --select-class jni.precisionclock.PrecisionChronometerTest \
      --select-class jni.precisionclock.LibraryLoaderTest \
      --select-class jni.systemexec.SystemExecTest --select-class jni.ModulePathTest --disable-banner \
      --disable-ansi-colors --details=summary --fail-if-no-tests 2>&1) || fail "JUnit on $home: $output"
    [[ $output != *WARNING* && $output != *"FATAL ERROR"* ]] || fail "JUnit on $home: $output"
    grep -E 'tests (successful|failed)' <<<"$output"
    for mode in extract parallel noexec full directories; do
      status=0
      tests/check_bundled.sh "$mode" "$home/bin/java" "${jars%%:*}" "${jars#*:}" || status=$?
      [[ $status == 0 || $status == 77 ]] || fail "check_bundled.sh $mode on $home"
    done
    if [[ -x $home/bin/jlink ]]; then
      tests/check_jlink.sh "$home" tests/jlink/module-info.java tests/java/jni/linked/Main.java \
        build/default/microclock/microclock.jar build/default/shellrun/shellrun.jar --jmods \
        "$repository/microclock/$version/microclock-$version-$platform.jmod" \
        "$repository/shellrun/$version/shellrun-$version-$platform.jmod" ||
        fail "check_jlink.sh with the $platform jmods on $home"
    fi
  done
done

# The Maven route of docs/java.md, in its words, for the bundled jars, as an
# ordinary user with no network: a project that depends on both
# (tests/maven/pom.xml, with the example as its source) runs `mvn package`
# offline into that user's own local repository, with the plugins of
# Debian's packages from /usr/share/maven-repo, the jars taken from a copy of
# build/maven as a repository, then, in a fresh local repository, installed
# there with install:install-file; each time the class path Maven writes is
# that user's copies of the bundled jars, and the example runs on it. Root
# makes a throwaway user for it, with a home of its own that holds the
# project and the copy, and removes both again; another user runs it as
# itself with that home.
echo "=== Maven as an ordinary user"
maven_jvm_warnings='^WARNING: (sun\.misc\.Unsafe::|A terminally deprecated method in sun\.misc\.Unsafe|Please consider reporting this to the maintainers of class com\.google\.)'
maven_home=$(mktemp -d)
maven_user=$(id -un)
if ((EUID == 0)); then
  maven_user=linelengths-maven-$$
  # A system user, as tests/check_bundled.sh makes, gets no subordinate ids:
  # /etc/subuid stays as it is for the testbeds that scripts/test.sh starts
  # meanwhile, whose unshare --map-auto reads it.
  useradd --system --no-create-home --home-dir "$maven_home" --shell /usr/sbin/nologin "$maven_user" ||
    fail "useradd cannot make a throwaway user"
  # shellcheck disable=SC2064 # the names are fixed now
  trap "userdel '$maven_user'; rm -rf '$maven_home' '$scratch'" EXIT
else
  # shellcheck disable=SC2064 # the names are fixed now
  trap "rm -rf '$maven_home' '$scratch'" EXIT
fi
mkdir -p "$maven_home/project/src" "$maven_home/build"
cp tests/maven/pom.xml "$maven_home/project/"
cp examples/java/Main.java "$maven_home/project/src/"
cp -r build/maven "$maven_home/build/"
cat >"$maven_home/route.sh" <<'ROUTE'
set -euo pipefail
cd ~/project
plugin() {
  ls /usr/share/maven-repo/org/apache/maven/plugins/maven-"$1"-plugin/*/*.jar | sort -V | tail -n 1 | cut -d/ -f10
}
plugins=(-Dresources.plugin="$(plugin resources)" -Dcompiler.plugin="$(plugin compiler)"
  -Dsurefire.plugin="$(plugin surefire)" -Djar.plugin="$(plugin jar)" -Ddependency.plugin="$(plugin dependency)")
echo "=== repository"
mvn -o -Daether.offline.protocols=file "${plugins[@]}" -Dlinelengths.repository="file://$HOME/build/maven" \
  -Dlinelengths.checksums=fail package
echo "=== class path"
cat target/classpath.txt && echo
echo "=== run"
java --enable-native-access=ALL-UNNAMED -cp target/uses-both-1.jar:"$(cat target/classpath.txt)" Main 'exit 3'
rm -rf ~/.m2/repository/invalid target
echo "=== install-file"
m=~/build/maven/invalid/linelengths
for name in microclock shellrun; do
  mvn -o -Daether.offline.protocols=file "${plugins[@]}" \
    org.apache.maven.plugins:maven-install-plugin:"$(plugin install)":install-file \
    -DpomFile=$m/$name/1.0.0/$name-1.0.0.pom -Dfile=$m/$name/1.0.0/$name-1.0.0.jar
done
mvn -o -Daether.offline.protocols=file "${plugins[@]}" package
echo "=== class path"
cat target/classpath.txt && echo
echo "=== run"
java --enable-native-access=ALL-UNNAMED -cp target/uses-both-1.jar:"$(cat target/classpath.txt)" Main 'exit 3'
ROUTE
chown -R "$maven_user:" "$maven_home"
chmod 0700 "$maven_home"
# Root runs it with no network at all. Another user keeps the network, as a
# user namespace of that user's own id would show root's /tmp as nobody's,
# where the bundled jar copies no library; the JVM takes its home from the
# user database, not from HOME.
if ((EUID == 0)); then
  as_maven_user=(unshare --net runuser -u "$maven_user" --)
else
  as_maven_user=(env HOME="$maven_home" MAVEN_OPTS="-Duser.home=$maven_home")
fi
output=$("${as_maven_user[@]}" bash "$maven_home/route.sh" 2>&1) || fail "the Maven route as $maven_user: $output"
# Maven's own JVM warns, from JDK 24 on, that the guava it ships calls
# sun.misc.Unsafe: those lines are Maven's; any other warning fails.
! grep -Ev "$maven_jvm_warnings" <<<"$output" | grep -E 'WARN|ERROR' ||
  fail "the Maven route as $maven_user warned: $output"
local_repository=$maven_home/.m2/repository/invalid/linelengths
expected=$local_repository/microclock/$version/microclock-$version.jar:$local_repository/shellrun/$version/shellrun-$version.jar
for route in repository install-file; do
  section=${output#*"=== $route"$'\n'}
  section=${section#*"=== class path"$'\n'}
  [[ ${section%%$'\n'*} == "$expected" ]] || fail "after $route, Maven resolved ${section%%$'\n'*}"
  section=${section#*"=== run"$'\n'}
  example_printed "${section%%$'\n==='*}" ||
    fail "after $route, the example printed ${section%%$'\n==='*}"
done
for name in microclock shellrun; do
  cmp "$local_repository/$name/$version/$name-$version.jar" "$repository/$name/$version/$name-$version.jar" ||
    fail "the $name jar Maven installed is not build/maven's"
done
echo "ok: mvn package and the example as $maven_user (uid $(id -u "$maven_user")), both routes"
echo "ok"
