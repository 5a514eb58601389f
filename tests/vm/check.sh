#!/bin/bash
# The check script of the test VM that scripts/test-vm.sh boots, for any of
# its architectures, started by the init of the VM's image from the folder
# that scripts/test-vm.sh shares with the VM, which it finds on /vm. It
# runs the build's test suites at the real date, then sets the clock past
# 2038, past 2100, to 2106 and to 1970 by hand and checks the program and
# both libraries there, those of the build and, when the image
# holds them, the packaged ones. In a userland of an older release, where
# the build's programs do not run, it checks the libraries alone, and reads
# the clock once more as on a kernel without the 64-bit clock_gettime call.
# Each check prints "RESULT name PASS|FAIL detail" on the console, an
# observation "INFO name detail", the time of a part "TIME part N s", and
# the last line is "VM-RESULT PASS" or "VM-RESULT FAIL"; ctest's JUnit file
# and the report of each JVM that crashed go into /vm/results. linelengths
# must give, in every era, the bytes that the x86-64 build gave on the host,
# which scripts/test-vm.sh leaves in /vm/expected with
#
#   check.sh --expected PROGRAM DIR
#
# run as the copy in that shared folder, beside which it finds
# tests/smoke-case.sh.
#
# The run's files, at their host paths under /vm/files, are copied into the
# root file system (a snapshot of the image) at boot, which is then made
# read-only: much of Debian 12's 32-bit userland still has a 32-bit time_t
# and fails on a file whose times lie past 2038.
set -u -o pipefail
export PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C.UTF-8
# shellcheck source=tests/smoke-case.sh
. "${0%/*}/smoke-case.sh"

period=1000000000
work=/tmp/linelengths/work

# In the VM: arch (the Debian architecture), machine (what uname -m says),
# jvm_arch (the JVM's os.arch), build (the build tree), class_path and
# library_path (for the probe JVM), suites (1 to run the test suites, 0 for
# the clock checks alone), run_programs (1 where the build's programs run in
# the userland, 0 where its C library is too old for them), clock (the
# build's vm_clock, or empty for date), enosys (the build's enosys_clock64,
# or empty for no run without the 64-bit clock_gettime call), ctest_jobs
# and test_timeout (how many tests ctest runs at once, and each one's limit
# in seconds), and packaged_class_path and packaged_library_path when the
# image holds the packages.
if [[ ${1-} != --expected ]]; then
  # shellcheck source=/dev/null # written by scripts/test-vm.sh
  . /vm/settings
  # shellcheck disable=SC2154 # they come from /vm/settings
  : "$arch" "$machine" "$jvm_arch" "$build" "$class_path" "$library_path" "$suites" "$run_programs" \
    "$clock" "$enosys" "$ctest_jobs" "$test_timeout" "${packaged_library_path-}"
fi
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

# The shell's clock: Debian's date, or the build's vm_clock where the
# userland's date keeps a 32-bit time_t and fails past 2038.
now() {
  if [[ -n $clock ]]; then "$clock" now; else date +%s%6N; fi
}

show_clock() {
  if [[ -n $clock ]]; then echo "$("$clock" show) UTC"; else date -u '+%F %T %Z'; fi
}

step_clock() { # SECONDS
  if [[ -n $clock ]]; then "$clock" step "$1"; else date -u -s "$1 seconds" >/dev/null; fi
}

set_clock() { # DATE TIME
  if [[ -n $clock ]]; then "$clock" set "$1" "$2"; else date -u -s "$1 $2" >/dev/null; fi &&
    [[ $(show_clock) == "$1 "* ]]
}

mount_file_systems() {
  mountpoint -q /proc || mount -t proc proc /proc
  mountpoint -q /sys || mount -t sysfs sys /sys
  mountpoint -q /dev || mount -t devtmpfs dev /dev
  mkdir -p /dev/pts && mount -t devpts devpts /dev/pts
  # The project's files lie at their host paths, which may be under /tmp
  # (a clone made there): they go there after the tmpfs that covers it,
  # which keeps no access times, so that no reading past 2038 gives a file
  # a time that a 32-bit stat cannot tell. The folders that the root has
  # already keep their owners and modes.
  mount -t tmpfs -o mode=1777,noatime tmp /tmp
  tar -C /vm/files -c . | tar -C / -x --no-overwrite-dir
  mount -o remount,ro /
  # ctest writes its logs into the build tree.
  mount -t tmpfs testing "$build/Testing"
  dmesg -n 1
}

# All but the checks that need the host's tools or the source tree (the
# labels binary, host and consistency), and the Java tests of JDKs that the
# host has and the VM has not (the label jdk=NAME). A process that a signal
# kills has its registers and the bytes of code at its instruction pointer
# printed by the kernel, which the console keeps: a JVM that dies of SIGILL
# or SIGSEGV before its own handler can report leaves that trace alone.
run_test_suites() {
  local skipped='^(binary|host|consistency)$' jdk
  for jdk in $(sed -n 's/^jdks=//p' "$build/build-facts"); do
    [[ -d /usr/lib/jvm/$jdk ]] || skipped+="|^jdk=$(sed 's/[.+]/\\&/g' <<<"$jdk")\$"
  done
  info "ctest-skipped $skipped"
  echo 1 >/proc/sys/kernel/print-fatal-signals
  local status=0
  ctest --test-dir "$build" --output-on-failure --no-tests=error --timeout "$test_timeout" -j "$ctest_jobs" \
    -LE "$skipped" --output-junit /vm/results/ctest-results.xml || status=$?
  echo 0 >/proc/sys/kernel/print-fatal-signals
  check ctest "ctest ended with status $status" test "$status" -eq 0
  # A JVM that crashed leaves its report in /tmp, which does not outlive the
  # VM: each goes to the host, and the kernel's traces to the console.
  local report
  for report in /tmp/hs_err_pid*.log; do
    [[ ! -f $report ]] || cp "$report" /vm/results/
  done
  local traces
  traces=$(dmesg | grep -A 30 -E 'potentially unexpected fatal signal|traps:|segfault at') || true
  if [[ -n $traces ]]; then
    echo "=== the kernel's traces of fatal signals"
    head -n 200 <<<"$traces"
  fi
}

# The probe is a JVM that answers one line for each command; see Probe.java.
# It loads the build's libraries, or the packaged ones.
# enosys is the build's, run through enosys_clock64.
start_probe() { # build|packaged|enosys JVM-OPTION...
  local classes=$class_path libraries=$library_path launcher=()
  case $1 in
    packaged) classes=$packaged_class_path libraries=$packaged_library_path ;;
    enosys) launcher=("$enosys") ;;
  esac
  shift
  coproc PROBE { exec "${launcher[@]}" "$java" "@$build/java-check.args" \
    -Djava.library.path="$libraries" -cp "$classes" "$@" Probe; }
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

# Sets reading (getTime), and nanos_before and nanos_after (System.nanoTime
# just before and just after it), or fails.
read_clock() {
  ask read || return 1
  read -r reading nanos_before nanos_after <<<"$answer"
  [[ $reading =~ ^[0-9]+$ && $nanos_before =~ ^[0-9]+$ && $nanos_after =~ ^[0-9]+$ ]] &&
    ((reading < period))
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
  check_span "$1-span"
}

# Readings taken in a row must all lie between the shell's clock readings
# around the run, in order: each at least the one before, but once where the
# count passes a whole multiple of the period, from at least the first date
# reading to at most the second, and starts again. Prints what is wrong.
misplaced_reading() { # BEFORE AFTER COUNT READINGS
  awk -v first=$(($1 % period)) -v last=$(($2 % period)) -v count="$3" -v readings="$4" 'BEGIN {
    n = split(readings, r, " ")
    for (i = 1; i <= n; i++) {
      v = r[i]
      inside = first <= last ? v >= first && v <= last : v >= first || v <= last
      if (v !~ /^[0-9]+$/ || !inside || (wrapped && v > last)) { bad = 1 }
      else if (i > 1 && v < r[i - 1]) {
        if (wrapped || first <= last || r[i - 1] < first || v > last) bad = 1
        wrapped = 1
      }
      if (bad) { print "reading " i ", " v ", after " (i > 1 ? r[i - 1] : "none"); exit }
    }
    if (n != count) print n " readings"
  }'
}

check_span() { # NAME
  local count=2000 before after misplaced
  before=$(now)
  ask "span $count"
  after=$(now)
  misplaced=$(misplaced_reading "$before" "$after" "$count" "$answer")
  check "$1" "$count readings in a row between date readings $before and $after, in order${misplaced:+; out of place: $misplaced}" \
    test -z "$misplaced"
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
# the period, plus the real time between the two readings less the time date
# took from reading the clock to setting it. So the excess over the step lies
# between 0 and that real time, which the JVM's monotonic clock, left alone by
# the step, bounds from above: from its reading just before the first reading
# to the one just after the second. A pause of the JVM next to a reading, a
# collection or a compilation, only widens the bound. 1 ms more on each side
# covers the rounding of the readings.
check_step() { # STEP
  local step=$1 r0 n0 excess elapsed slack=1000
  if ! read_clock; then
    check "clock-step$step" "no reading before the step: $answer" false
    return
  fi
  r0=$reading n0=$nanos_before
  step_clock "$step"
  if ! read_clock; then
    check "clock-step$step" "no reading after the step: $answer" false
    return
  fi
  excess=$((((reading - r0 - step * 1000000) % period + period) % period))
  ((excess >= period / 2)) && excess=$((excess - period))
  elapsed=$(((nanos_after - n0) / 1000))
  check "clock-step$step" \
    "reading moved by the step plus $excess us; the readings were $elapsed us apart" \
    test $((-slack <= excess && excess <= elapsed + slack)) -eq 1
}

check_exec() { # COMMAND STATUS
  ask "exec $1"
  check "exec-$era-$variant-$2" "exec(\"$1\") returned $answer, expected $2" test "$answer" = "$2"
}

has_expected_records() { # DIR
  cmp "$1/out" "$1/expected" && [[ $(<"$1/status") == 0 ]]
}

# Each case runs linelengths ($program) in the same folder with the same file
# names, so that every run, on the host or in the VM in any era, must give
# the same bytes; the input, the records expected, the output, the narration,
# the diagnostics and the status are left in DIR.
run_linelengths() { # DIR INPUT RECORDS (both as printf formats)
  rm -rf "$work" && mkdir -p "$work" "$1"
  printf "$2" >"$work/in"
  printf "$3" >"$work/expected"
  (cd "$work" && "$program" in out >stdout 2>stderr; echo $? >status)
  mv "$work"/* "$1"
}

check_linelengths() { # NAME INPUT RECORDS
  local saved=/tmp/linelengths/$era-$variant/$1
  run_linelengths "$saved" "$2" "$3"
  check "linelengths-$era-$variant-$1" "records and status 0" has_expected_records "$saved"
  check "linelengths-$era-$variant-$1-bytes" "output, narration and status as on the host" \
    diff -r "/vm/expected/$1" "$saved"
}

# The cases, for the host's run: its records must be right as well.
expected_linelengths() { # NAME INPUT RECORDS
  run_linelengths "$results/$1" "$2" "$3"
  has_expected_records "$results/$1" || { echo "linelengths gave wrong records on $1" >&2 && failures=1; }
}

linelengths_cases() { # COMMAND
  "$1" lines "$smoke_input" "$smoke_records"
  "$1" crlf 'ab\r\n' '3\n'
  "$1" empty '' ''
  "$1" nul 'ab\0cd\n' '2\n'
  "$1" latin1 '\343\n' '1\n'
  "$1" long "$(printf '%16383s' '' | tr ' ' a)\n" '16383\n0\n'
}

# The build's program, and then the packaged one when the image holds it.
check_linelengths_cases() {
  local variant
  ((run_programs)) || return 0
  for variant in "${variants[@]}"; do
    program=${programs[$variant]}
    linelengths_cases check_linelengths
  done
}

# For the record, not checked: what of the platform around the libraries
# fails in this era.
observe_platform() {
  local file=/tmp/made-in-$era
  : >"$file"
  info "bash-test-$era [[ -e ]] on a file made now: $([[ -e $file ]] && echo found || echo 'not found')"
  info "dash-test-$era test -e on a file made now: $(sh -c 'test -e "$1" && echo found || echo "not found"' sh "$file")"
}

# A JVM started in the era on the build's libraries, and one on the packaged
# ones: the reading, exec and ProcessBuilder, and the JVM's own clocks for the
# record.
check_era() {
  local variant
  info "date-$era $(show_clock)"
  for variant in "${variants[@]}"; do
    start_probe "$variant" -Djdk.lang.Process.launchMechanism=VFORK
    ask arch
    check "jvm-start-$era-$variant" "os.arch $answer" test "$answer" = "$jvm_arch"
    check_readings "readings-$era-$variant"
    measure_cost "getTime-cost-$era-$variant"
    check_exec 'exit 3' 768
    check_exec 'kill -9 $$' 9
    ask "spawn exit 5"
    check "processbuilder-vfork-$era-$variant" "exit code $answer" test "$answer" = 5
    ask clocks
    info "jvm-clocks-$era-$variant currentTimeMillis and Instant.now: $answer"
    stop_probe
  done
  check_linelengths_cases
}

# Without the 64-bit clock_gettime call, which enosys_clock64 answers with
# ENOSYS as a kernel before Linux 5.1 would, a library on a glibc without the
# 64-bit gettimeofday falls back to the 32-bit one: a JVM run so must read
# right before 2038.
check_enosys() {
  start_probe enosys
  ask arch
  check jvm-start-now-enosys "os.arch $answer, through enosys_clock64" test "$answer" = "$jvm_arch"
  check_readings readings-now-enosys
  stop_probe
}

# For the record: past 2038 the 32-bit seconds of that fallback have wrapped,
# so what it reads there shows that the run took it.
observe_enosys() {
  start_probe enosys
  local before after
  before=$(now)
  ask read
  after=$(now)
  info "enosys-$era reading through enosys_clock64 $answer, between date readings" \
    "$((before % period)) and $((after % period)) modulo the period"
  stop_probe
}

# Seconds since boot, which no setting of the clock moves.
uptime_seconds() {
  cut -d. -f1 /proc/uptime
}

part_time() { # PART SINCE
  echo "TIME $1 $(($(uptime_seconds) - $2)) s"
}

main() {
  local since
  echo "TIME boot $(uptime_seconds) s"
  mount_file_systems
  info "uname $(uname -srm)"
  info "userland Debian $(cat /etc/debian_version), $(getconf GNU_LIBC_VERSION)"
  check kernel "uname -m $(uname -m)" test "$(uname -m)" = "$machine"

  era=now
  info "date-$era $(show_clock)"
  observe_platform
  if ((suites)); then
    since=$(uptime_seconds)
    run_test_suites
    part_time suites "$since"
  fi
  since=$(uptime_seconds)
  check_linelengths_cases
  [[ -z $enosys ]] || check_enosys

  # One JVM started now reads on while the clock moves past 2038 and is
  # stepped there.
  variant=build
  start_probe build
  ask arch
  check jvm-start-now "os.arch $answer" test "$answer" = "$jvm_arch"
  check_readings readings-now
  measure_cost getTime-cost-now
  era=2040
  check clock-2040 "the clock set to 2040-06-15 12:00:00" set_clock 2040-06-15 12:00:00
  observe_platform
  check_readings readings-2040-running-jvm
  check_step 123
  check_step -500
  # ProcessBuilder's helper may print on the probe's standard output, so every
  # line up to the answer to the next command belongs to the spawn.
  ask "spawn exit 5"
  local spawned=$answer
  ask arch
  until [[ $answer == "$jvm_arch" || -z $answer ]]; do
    spawned+=" / $answer"
    read -r answer <&"${PROBE[0]}" || answer=
  done
  info "processbuilder-default-2040 $spawned"
  stop_probe
  check_era
  [[ -z $enosys ]] || observe_enosys

  era=2101
  check clock-2101 "the clock set to 2101-03-01 12:00:00" set_clock 2101-03-01 12:00:00
  check_era
  # The hardware clock, for the record. hwclock of a userland whose time_t
  # is 32 bits (Debian 12's armel) never returns there: it waits for a
  # second of the clock to pass that its own time cannot show.
  info "rtc-2101 $(timeout 60 hwclock --systohc --utc 2>&1 && timeout 60 hwclock --show --utc 2>&1 ||
    echo "hwclock ended with status $?")"

  # Past 2^32 seconds, where an unsigned 32-bit time_t wraps, and back to the
  # first day of 1970: the clock may not go back before the boot.
  era=2106
  check clock-2106 "the clock set to 2106-03-01 12:00:00" set_clock 2106-03-01 12:00:00
  check_era
  era=1970
  check clock-1970 "the clock set to 1970-01-02 12:00:00" set_clock 1970-01-02 12:00:00
  check_era
  part_time clocks "$since"

  if ((failures == 0)); then
    echo "VM-RESULT PASS"
  else
    echo "VM-RESULT FAIL $failures checks failed"
  fi
}

# On the host, the x86-64 build's linelengths leaves its results in DIR.
if [[ ${1-} == --expected ]]; then
  program=$2 results=$3 work=$3.work failures=0
  linelengths_cases expected_linelengths
  rm -rf "$work"
  exit "$failures"
fi

java=$(/vm/find-jdks.sh "$arch" | head -n 1)/bin/java
variants=(build)
declare -A programs=([build]=$build/linelengths/linelengths)
if [[ -v packaged_class_path ]]; then
  variants+=(packaged)
  programs[packaged]=/usr/bin/linelengths
fi

# The checks run in a child, so that whatever ends them early still leaves a
# final verdict on the console.
(main) 2>&1 || echo "VM-RESULT FAIL the checks ended early with status $?"
sync
echo o >/proc/sysrq-trigger
sleep 60
