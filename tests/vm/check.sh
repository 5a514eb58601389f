#!/bin/bash
# The init of the i386 test VM that scripts/test-i386-vm.sh boots. It runs the
# i386 build's test suites at the real date, then sets the clock past 2038 and
# past 2100 by hand and checks the program and both libraries there. Each
# check prints "RESULT name PASS|FAIL detail" on the console, an observation
# "INFO name detail", and the last line is "VM-RESULT PASS" or "VM-RESULT FAIL".
#
# The root file system stays read-only: much of Debian's i386 userland still
# has a 32-bit time_t and fails on a file whose times lie past 2038.
set -u -o pipefail
export PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C.UTF-8

# build (the i386 build tree), class_path and library_path (for the probe JVM).
# shellcheck source=/dev/null # written by scripts/test-i386-vm.sh
. /vm/settings
# shellcheck disable=SC2154 # the three come from /vm/settings
: "$build" "$class_path" "$library_path"

java=$(/vm/find-jdks.sh i386 | head -n 1)/bin/java
period=1000000000
failures=0

check() { # NAME DETAIL COMMAND...
  local name=$1 detail=$2
  shift 2
  if "$@"; then
    echo "RESULT $name PASS $detail"
  else
    echo "RESULT $name FAIL $detail"
    failures=$((failures + 1))
  fi
}

info() {
  echo "INFO $*"
}

now() {
  date +%s%6N
}

mount_file_systems() {
  mountpoint -q /proc || mount -t proc proc /proc
  mountpoint -q /sys || mount -t sysfs sys /sys
  mountpoint -q /dev || mount -t devtmpfs dev /dev
  mkdir -p /dev/pts && mount -t devpts devpts /dev/pts
  # The project's files lie at their host paths, which may be under /tmp
  # (a clone made there): each folder of the image's /tmp is bound back
  # into the writable /tmp that covers it, from a bind mount under /dev,
  # where no project can lie.
  local image_tmp=/dev/image-tmp kept
  mkdir "$image_tmp" && mount --bind /tmp "$image_tmp"
  mount -t tmpfs -o mode=1777 tmp /tmp
  for kept in "$image_tmp"/*/; do
    [[ -d $kept ]] || continue
    kept=${kept%/}
    mkdir "/tmp/${kept#"$image_tmp"/}" && mount --bind "$kept" "/tmp/${kept#"$image_tmp"/}"
  done
  # ctest writes its logs into the build tree.
  mount -t tmpfs testing "$build/Testing"
  dmesg -n 1
}

# All but the checks that need the host's tools (the bundled-jar and jlink
# checks need a JDK and the source tree), and the Java tests of JDKs that the
# host has and the VM has not.
run_test_suites() {
  local skipped='^(binary|install|bundled|jlink)\.|^manual_page$' jdk
  for jdk in $(ctest --test-dir "$build" -N | sed -n 's/.*: java\.\(.*\)\.jni\..*/\1/p' |
    sed 's/\.bundled$//' | sort -u); do
    [[ -d /usr/lib/jvm/$jdk ]] || skipped+="|^java\.$(sed 's/[.+]/\\&/g' <<<"$jdk")\."
  done
  info "ctest-skipped $skipped"
  ctest --test-dir "$build" --output-on-failure --no-tests=error --timeout 300 -j 2 \
    -E "$skipped" 2>&1 | tee /tmp/ctest.log
  local status=${PIPESTATUS[0]}
  check ctest "$(grep 'tests passed' /tmp/ctest.log)" test "$status" -eq 0
  # A JVM that crashed leaves its report in /tmp, which does not outlive the
  # VM: the head of each goes to the console.
  local report
  for report in /tmp/hs_err_pid*.log; do
    [[ -f $report ]] || continue
    echo "=== $report"
    sed -n '1,/^Registers:/p' "$report" | head -n 120
  done
}

# The probe is a JVM that answers one line for each command; see Probe.java.
start_probe() { # JVM-OPTION...
  coproc PROBE { exec "$java" -Xcheck:jni --enable-native-access=ALL-UNNAMED \
    -Djava.library.path="$library_path" -cp "$class_path" "$@" Probe; }
}

# No time-out on the read: bash keeps time with a 32-bit time_t, and once
# returned from a read -t at once, without its line, just after the clock was
# set past 2038. The host's time-out covers a probe that hangs.
ask() { # COMMAND; sets answer
  answer=
  [[ -v PROBE[1] ]] || return 1
  # A probe that has died must fail the check, not end this script.
  trap '' PIPE
  echo "$1" >&"${PROBE[1]}"
  # shellcheck disable=SC2320 # the status of the write is the one wanted
  local status=$?
  trap - PIPE
  ((status == 0)) && read -r answer <&"${PROBE[0]}"
}

stop_probe() {
  local in=${PROBE[1]} pid=$PROBE_PID
  exec {in}>&-
  wait "$pid"
}

# Sets reading (getTime) and nanos (System.nanoTime), or fails.
read_clock() {
  ask read || return 1
  read -r reading nanos <<<"$answer"
  [[ $reading =~ ^[0-9]+$ && $nanos =~ ^[0-9]+$ ]] && ((reading < period))
}

# Whether a reading lies between two wall-clock readings in microseconds since
# the epoch, taken modulo the period.
lies_between() { # BEFORE READING AFTER
  local before=$(($1 % period)) reading=$2 after=$(($3 % period))
  if ((before <= after)); then
    ((before <= reading && reading <= after))
  else
    ((reading >= before || reading <= after))
  fi
}

# Every reading must lie between the shell's clock readings just before and
# after it; the JVM's own clocks are wrong past 2038 and are never used here.
check_readings() { # NAME
  local i before after widest=0 good=1 detail
  for ((i = 0; i < 20; i++)); do
    before=$(now)
    read_clock
    local status=$?
    after=$(now)
    detail="before $before, answer $answer, after $after"
    if ((status != 0)) || ! lies_between "$before" "$reading" "$after"; then
      good=0
      break
    fi
    ((after - before > widest)) && widest=$((after - before))
    detail="20 readings, each between two date readings at most $widest us apart; last: $detail"
  done
  check "$1" "$detail" test $good -eq 1
}

# The cost per call of getTime, measured by the shell's clock around one long
# loop, and by the JVM's monotonic clock inside it.
measure_cost() { # NAME
  local calls=1000000 before after
  ask "loop 100000"
  before=$(now)
  ask "loop $calls"
  after=$(now)
  [[ $answer =~ ^[0-9]+\ [0-9]+$ ]] || answer="0 0"
  info "$1 $(((after - before) * 1000 / calls)) ns a call by date around $calls calls," \
    "$((${answer#* } / calls)) ns by System.nanoTime inside the loop; clocksource" \
    "$(cat /sys/devices/system/clocksource/clocksource0/current_clocksource)"
}

# Setting the clock by STEP seconds must move the reading by the step, modulo
# the period, plus the real time between the two readings (the JVM's monotonic
# clock, which the step leaves alone) less the time date took from reading the
# clock to setting it. So the excess over the step lies between 0 and that
# real time; 1 ms more on each side covers the gap between the getTime and
# nanoTime calls inside one answer.
check_step() { # STEP
  local step=$1 r0 n0 excess elapsed slack=1000
  if ! read_clock; then
    check "clock-step$step" "no reading before the step: $answer" false
    return
  fi
  r0=$reading n0=$nanos
  date -u -s "$step seconds" >/dev/null
  if ! read_clock; then
    check "clock-step$step" "no reading after the step: $answer" false
    return
  fi
  excess=$((((reading - r0 - step * 1000000) % period + period) % period))
  ((excess >= period / 2)) && excess=$((excess - period))
  elapsed=$(((nanos - n0) / 1000))
  check "clock-step$step" \
    "reading moved by the step plus $excess us; the readings were $elapsed us apart" \
    test $((-slack <= excess && excess <= elapsed + slack)) -eq 1
}

check_exec() { # COMMAND STATUS
  ask "exec $1"
  check "exec-$era-$2" "exec(\"$1\") returned $answer, expected $2" test "$answer" = "$2"
}

has_expected_records() { # DIR
  cmp "$1/out" "$1/expected" && [[ $(<"$1/status") == 0 ]]
}

# Each case runs linelengths in the same folder with the same file names, so
# that a run in another era must give the same bytes everywhere.
check_linelengths() { # NAME INPUT RECORDS (both as printf formats)
  local work=/tmp/linelengths/work saved=/tmp/linelengths/$era/$1
  rm -rf "$work" && mkdir -p "$work" "$saved"
  printf "$2" >"$work/in"
  printf "$3" >"$work/expected"
  (cd "$work" && "$build/linelengths/linelengths" in out >stdout 2>stderr; echo $? >status)
  mv "$work"/* "$saved"
  if [[ $era == now ]]; then
    check "linelengths-$era-$1" "records and status 0" has_expected_records "$saved"
  else
    check "linelengths-$era-$1" "output, narration and status as at the real date" \
      diff -r /tmp/linelengths/now/"$1" "$saved"
  fi
}

check_linelengths_cases() {
  check_linelengths lines 'abc\n\nxy' '3\n0\n2\n'
  check_linelengths crlf 'ab\r\n' '3\n'
  check_linelengths empty '' ''
  check_linelengths nul 'ab\0cd\n' '2\n'
  check_linelengths latin1 '\343\n' '1\n'
  check_linelengths long "$(printf '%16383s' '' | tr ' ' a)\n" '16383\n0\n'
}

# For the record, not checked: what of the platform around the libraries
# fails in this era.
observe_platform() {
  local file=/tmp/made-in-$era
  : >"$file"
  info "bash-test-$era [[ -e ]] on a file made now: $([[ -e $file ]] && echo found || echo 'not found')"
  info "dash-test-$era test -e on a file made now: $(sh -c 'test -e "$1" && echo found || echo "not found"' sh "$file")"
}

set_clock() { # DATE
  date -u -s "$1" >/dev/null && [[ $(date -u +%F) == "${1%% *}" ]]
}

# A JVM started in the era: the reading, exec and ProcessBuilder, and the
# JVM's own clocks for the record.
check_era() {
  info "date-$era $(date -u '+%F %T %Z')"
  start_probe -Djdk.lang.Process.launchMechanism=VFORK
  ask arch
  check "jvm-start-$era" "os.arch $answer" test "$answer" = i386
  check_readings "readings-$era"
  measure_cost "getTime-cost-$era"
  check_exec 'exit 3' 768
  check_exec 'kill -9 $$' 9
  ask "spawn exit 5"
  check "processbuilder-vfork-$era" "exit code $answer" test "$answer" = 5
  ask clocks
  info "jvm-clocks-$era currentTimeMillis and Instant.now: $answer"
  stop_probe
  check_linelengths_cases
}

main() {
  mount_file_systems
  info "uname $(uname -srm)"
  check kernel "uname -m $(uname -m)" test "$(uname -m)" = i686

  era=now
  info "date-$era $(date -u '+%F %T %Z')"
  observe_platform
  run_test_suites
  check_linelengths_cases

  # One JVM started now reads on while the clock moves past 2038 and is
  # stepped there.
  start_probe
  ask arch
  check jvm-start-now "os.arch $answer" test "$answer" = i386
  check_readings readings-now
  measure_cost getTime-cost-now
  era=2040
  check clock-2040 "date -s 2040-06-15 12:00:00" set_clock '2040-06-15 12:00:00'
  observe_platform
  check_readings readings-2040-running-jvm
  check_step 123
  check_step -500
  # ProcessBuilder's helper may print on the probe's standard output, so every
  # line up to the answer to the next command belongs to the spawn.
  ask "spawn exit 5"
  local spawned=$answer
  ask arch
  until [[ $answer == i386 || -z $answer ]]; do
    spawned+=" / $answer"
    read -r answer <&"${PROBE[0]}" || answer=
  done
  info "processbuilder-default-2040 $spawned"
  stop_probe
  check_era

  era=2101
  if set_clock '2101-03-01 12:00:00'; then
    check_era
    info "rtc-2101 $(hwclock --systohc --utc 2>&1 && hwclock --show --utc 2>&1)"
  else
    info "clock-2101 the clock cannot be set to 2101: $(date -u '+%F %T')"
  fi

  if ((failures == 0)); then
    echo "VM-RESULT PASS"
  else
    echo "VM-RESULT FAIL $failures checks failed"
  fi
}

# The checks run in a child, so that whatever ends them early still leaves a
# final verdict on the console.
(main) 2>&1 || echo "VM-RESULT FAIL the checks ended early with status $?"
sync
echo o >/proc/sysrq-trigger
sleep 60
