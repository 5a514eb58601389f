#!/usr/bin/env bash
# Builds the release presets (default and i386) and measures the three
# deliverables side by side with what users would use instead. Prints one
# Markdown table per deliverable and keeps them in build/bench/results.md.
#
#   bench/run.sh            the full run (two to three minutes)
#   bench/run.sh --quick    smaller inputs and fewer calls, to try the suite
set -euo pipefail
cd "$(dirname "$0")/.."

size=100000000 small=1000000 clock_calls=20000000 exec_calls=1000 runs=10 rounds=21
if [[ ${1:-} == --quick ]]; then
  size=10000000 clock_calls=2000000 exec_calls=100 runs=3 rounds=5
fi

for preset in default i386; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" >/dev/null
done

work=build/bench
mkdir -p "$work"
results=$work/results.md
: >"$results"
say() { printf '%s\n' "$*" | tee -a "$results"; }

x64=build/default/linelengths/linelengths
x86=build/i386/linelengths/linelengths
floor64=build/default/bench/line_floor
floor86=build/i386/bench/line_floor
# Each build is named by what it is: on an i386 host the default preset is
# 32-bit too.
arch_of() {
  local header
  header=$(readelf -h "$1")
  if grep -q 'Class: *ELF64' <<<"$header"; then echo x86-64; else echo i386; fi
}
a64=$(arch_of "$x64")
a86=$(arch_of "$x86")
# On x86-64, glibc copies blocks of a few KiB and more with rep movsb, which
# callgrind counts once per byte; raising its threshold counts such copies
# as the vector loops that do the same work.
no_rep_movsb=glibc.cpu.x86_rep_movsb_threshold=1099511627776

# Inputs, made by the suite itself from a fixed generator state.
make_text=build/default/bench/make_text
[[ -s $work/short.txt && $(stat -c %s "$work/short.txt") -ge $size ]] ||
  "$make_text" "$size" short "$work/short.txt"
[[ -s $work/long.txt && $(stat -c %s "$work/long.txt") -ge $size ]] ||
  "$make_text" "$size" long "$work/long.txt"
"$make_text" "$small" short "$work/small.txt"
: >"$work/empty.txt"

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
verdict() { awk -v r="$1" -v max="$2" 'BEGIN { print (r <= max ? "met" : "missed") }'; }

# Runs the commands given in turn, once each a round, after one round of
# warm-up, and keeps each round's times in $times. Other work on the machine
# slows the runs of a round alike, so the ratios of one round's times vary
# far less than the times. The command in prepare, if any, runs before each
# of them, untimed.
times=$work/times.txt
paired_rounds() {
  local round i start end
  : >"$times"
  for ((round = 0; round <= rounds; ++round)); do
    for ((i = 1; i <= $#; ++i)); do
      eval "${prepare:-}"
      start=$EPOCHREALTIME
      eval "${!i}" >/dev/null
      end=$EPOCHREALTIME
      ((round == 0)) || echo "$round $i $start $end" >>"$times"
    done
  done
}

# The median over the rounds of the time of command $1 in milliseconds, or,
# given $2, of the ratio of its time to command $2's (counted from 1 in the
# order paired_rounds was given them).
paired_median() {
  awk -v a="$1" -v b="${2:-0}" '
    { ms[$1, $2] = ($4 - $3) * 1000; rounds[$1] = 1 }
    END {
      count = 0
      for (r in rounds) v[++count] = b ? ms[r, a] / ms[r, b] : ms[r, a]
      for (i = 2; i <= count; ++i) {
        x = v[i]
        for (j = i - 1; j >= 1 && v[j] > x; --j) v[j + 1] = v[j]
        v[j + 1] = x
      }
      printf "%.2f\n", count % 2 ? v[(count + 1) / 2] : (v[count / 2] + v[count / 2 + 1]) / 2
    }' "$times"
}

# Mean wall times in milliseconds, in the order of the commands given.
wall_ms() {
  local json=$work/hyperfine.json
  hyperfine --style none --warmup 2 --runs "$runs" --export-json "$json" "$@" >/dev/null 2>&1
  grep -o '"mean": *[0-9.e+-]*' "$json" | awk '{ printf "%.2f\n", $2 * 1000 }'
}

instructions() {
  valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null |
    awk '/Collected :/ { print $NF }'
}

# Peak resident memory in KiB: the least of five runs, each with the same
# address layout and on one processor. A reading varies by some 100 KiB
# with where the loader maps the libraries. The kernel also counts a
# process's resident pages apart on each processor it runs on, and adds
# them up in batches: a run that moves between two processors reads as
# much as 280 KiB higher or lower from one run to the next (more often
# higher, the longer the run), and one held to one processor reads the
# same on both inputs, run after run.
one_cpu=$(awk '/^Cpus_allowed_list/ { split($2, first, /[-,]/); print first[1] }' /proc/self/status)
peak_kib() {
  local i
  for i in 1 2 3 4 5; do
    taskset -c "$one_cpu" setarch -R /usr/bin/time -f %M -o "$work/time.txt" "$@" >/dev/null
    cat "$work/time.txt"
  done | sort -n | head -n 1
}

# target NAME BUILD-LABEL: the bound a figure of that build must meet. Wall
# times are bound in × the line-finding floor of the same build
# (bench/line_floor.cpp), instructions in × mawk; on the long lines a build
# must also be faster than wc -l.
target() {
  case $1-$2 in
    short-instructions-x86-64) echo 0.20 ;;
    short-instructions-i386) echo 0.35 ;;
    short-floor-*) echo 1.45 ;;
    long-instructions-x86-64) echo 0.85 ;;
    long-instructions-i386) echo 0.70 ;;
    long-floor-*) echo 1.35 ;;
  esac
}

linelengths_table() {
  local input=$1 kind=$2 title=$3 out=$work/out.txt
  say ""
  say "### linelengths: $title ($(stat -c %s "$input") bytes)"
  say ""
  # Each timed run writes a new output file: emptying the previous run's
  # makes ext4 free its blocks first, a cost (strace -T shows it) that moves
  # with the disk, not with the program, and that the commands writing no
  # file never pay.
  prepare="rm -f $out" paired_rounds \
    "$x64 $input $out" \
    "$x86 $input $out" \
    "$floor64 $input" \
    "$floor86 $input" \
    "LC_ALL=C wc -l $input" \
    "LC_ALL=C mawk '{print length(\$0)}' $input > $out" \
    "cat $input > /dev/null"
  local -a ms
  local i
  for i in 1 2 3 4 5 6 7; do
    ms[i]=$(paired_median "$i")
  done
  # On the long lines, the instructions of an x86-64 build are counted with
  # the rep movsb threshold raised, and compared with mawk's counted so too.
  local label program i64 i86 m64_base m86_base imawk imawk_raised="" icat
  imawk=$(LC_ALL=C instructions mawk '{print length($0)}' "$input")
  icat=$(instructions cat "$input")
  if [[ $kind == long ]]; then
    imawk_raised=$(LC_ALL=C GLIBC_TUNABLES=$no_rep_movsb instructions mawk '{print length($0)}' "$input")
  fi
  counted() {  # the instructions of a build, and mawk's to compare them with
    if [[ $kind == long && $1 == x86-64 ]]; then
      echo "$(GLIBC_TUNABLES=$no_rep_movsb instructions "$2" "$input" "$out") $imawk_raised"
    else
      echo "$(instructions "$2" "$input" "$out") $imawk"
    fi
  }
  read -r i64 m64_base < <(counted "$a64" "$x64")
  read -r i86 m86_base < <(counted "$a86" "$x86")
  local m64 m86 mmawk mcat
  m64=$(peak_kib "$x64" "$input" "$out")
  m86=$(peak_kib "$x86" "$input" "$out")
  mmawk=$(LC_ALL=C peak_kib mawk '{print length($0)}' "$input")
  mcat=$(peak_kib cat "$input")
  local note64="" note86=""
  [[ $kind == long && $a64 == x86-64 ]] && note64=" (instructions with rep movsb threshold raised)"
  [[ $kind == long && $a86 == x86-64 ]] && note86=" (instructions with rep movsb threshold raised)"
  # The ratios of a row: to its build's floor (3 or 4), to wc -l (5), to
  # mawk (6) and to cat (7).
  row_ratios() {
    echo "$(paired_median "$1" "$2") | $(paired_median "$1" 5) | $(paired_median "$1" 6) | $(paired_median "$1" 7)"
  }
  say "| command | wall ms | × floor | × wc -l | × mawk | × cat | instructions | × mawk | peak RSS KiB |"
  say "|---|---:|---:|---:|---:|---:|---:|---:|---:|"
  say "| linelengths $a64, narration to /dev/null$note64 | ${ms[1]} | $(row_ratios 1 3) | $i64 | $(ratio "$i64" "$m64_base") | $m64 |"
  say "| linelengths $a86, narration to /dev/null$note86 | ${ms[2]} | $(row_ratios 2 4) | $i86 | $(ratio "$i86" "$m86_base") | $m86 |"
  say "| line-finding floor $a64 (\`bench/line_floor.cpp\`) | ${ms[3]} | 1.00 | $(paired_median 3 5) | $(paired_median 3 6) | $(paired_median 3 7) | | | |"
  say "| line-finding floor $a86 | ${ms[4]} | 1.00 | $(paired_median 4 5) | $(paired_median 4 6) | $(paired_median 4 7) | | | |"
  say "| \`LC_ALL=C wc -l\` | ${ms[5]} | $(paired_median 5 3) | 1.00 | $(paired_median 5 6) | $(paired_median 5 7) | | | |"
  say "| \`LC_ALL=C mawk '{print length(\$0)}' > file\` | ${ms[6]} | $(paired_median 6 3) | $(paired_median 6 5) | 1.00 | $(paired_median 6 7) | $imawk | 1.00 | $mmawk |"
  if [[ $kind == long ]]; then
    say "| the same mawk, rep movsb threshold raised | | | | | | $imawk_raised | 1.00 | |"
  fi
  say "| \`cat > /dev/null\` | ${ms[7]} | $(paired_median 7 3) | $(paired_median 7 5) | $(paired_median 7 6) | 1.00 | $icat | $(ratio "$icat" "$imawk") | $mcat |"
  say ""
  say "Wall times are medians of $rounds paired rounds, and each ratio the median of the rounds' ratios; the floor rows other than a build's own are ratios to the $a64 floor."
  local lines
  lines=$(wc -l <"$input")
  say "Instructions per line ($lines lines): $a64 $(ratio "$i64" "$lines"), $a86 $(ratio "$i86" "$lines"), mawk $(ratio "$imawk" "$lines")."
  local n floor_ratio wc_ratio
  for n in 1 2; do
    if ((n == 1)); then
      label=$a64 program="$i64 $m64_base"
    else
      label=$a86 program="$i86 $m86_base"
    fi
    floor_ratio=$(paired_median "$n" $((n + 2)))
    local line="Targets, linelengths $label:"
    line+=" instructions ≤ $(target "$kind-instructions" "$label") × mawk:"
    line+=" $(verdict "$(ratio ${program% *} ${program#* })" "$(target "$kind-instructions" "$label")");"
    line+=" wall ≤ $(target "$kind-floor" "$label") × floor: $(verdict "$floor_ratio" "$(target "$kind-floor" "$label")")"
    if [[ $kind == long ]]; then
      wc_ratio=$(paired_median "$n" 5)
      line+="; faster than wc -l: $(awk -v r="$wc_ratio" 'BEGIN { print (r < 1 ? "met" : "missed") }')"
    fi
    say "$line."
  done
}

startup_table() {
  local input=$work/empty.txt out=$work/out.txt
  say ""
  say "### linelengths: empty input (start-up)"
  say ""
  mapfile -t ms < <(runs=200 wall_ms -N \
    "$x64 $input $out" \
    "$x86 $input $out" \
    "mawk '{print length(\$0)}' $input")
  say "| command | wall ms | × mawk | instructions |"
  say "|---|---:|---:|---:|"
  say "| linelengths $a64 | ${ms[0]} | $(ratio "${ms[0]}" "${ms[2]}") | $(instructions "$x64" "$input" "$out") |"
  say "| linelengths $a86 | ${ms[1]} | $(ratio "${ms[1]}" "${ms[2]}") | $(instructions "$x86" "$input" "$out") |"
  say "| mawk | ${ms[2]} | 1.00 | $(LC_ALL=C instructions mawk '{print length($0)}' "$input") |"
  say ""
  say "Target: starts at least as fast as mawk ($a64 / $a86):" \
    "$(verdict "$(ratio "${ms[0]}" "${ms[2]}")" 1.0) / $(verdict "$(ratio "${ms[1]}" "${ms[2]}")" 1.0)."
}

memory_table() {
  local out=$work/out.txt
  say ""
  say "### linelengths: peak memory against input size"
  say ""
  say "| build | $(stat -c %s "$work/small.txt") bytes, KiB | $(stat -c %s "$work/short.txt") bytes, KiB | difference KiB |"
  say "|---|---:|---:|---:|"
  local build small large verdicts=""
  for build in default i386; do
    local program=build/$build/linelengths/linelengths
    small=$(peak_kib "$program" "$work/small.txt" "$out")
    large=$(peak_kib "$program" "$work/short.txt" "$out")
    say "| $(arch_of "$program") | $small | $large | $((large - small)) |"
    verdicts+=" $(awk -v d=$((large - small)) 'BEGIN { print (d <= 64 && d >= -64 ? "met" : "missed") }')"
  done
  say ""
  say "Target: within 64 KiB of each other ($a64 / $a86):$verdicts."
}

# The benchmarks compile against the jars, as users' code does.
classes=$work/java
mkdir -p "$classes"
jars=build/default/microclock/microclock.jar:build/default/shellrun/shellrun.jar
if command -v javac >/dev/null; then
  javac @java/javac.args -cp "$jars" -d "$classes" bench/java/*.java
fi

jvm_tables() {
  local build=$1 arch=amd64
  [[ $(arch_of "build/$build/linelengths/linelengths") == i386 ]] && arch=i386
  local home java
  home=$(scripts/find-jdks.sh "$arch" | head -n 1) || true
  java=$home/bin/java
  if [[ -z $home || ! -e $classes/ClockBench.class ]]; then
    say ""
    say "### JVM benchmarks, $build build: skipped, this host has no $arch JVM"
    return
  fi
  local path=build/$build/microclock:build/$build/shellrun
  local jvm=("$java" --enable-native-access=ALL-UNNAMED -Djava.library.path="$path"
    -cp "$classes:build/$build/microclock/microclock.jar:build/$build/shellrun/shellrun.jar")
  local -A clock exec
  while read -r name value; do clock[$name]=$value; done \
    < <("${jvm[@]}" ClockBench "$clock_calls")
  while read -r name value; do exec[$name]=$value; done \
    < <("${jvm[@]}" ExecBench "$exec_calls")
  local floor
  floor=$("build/$build/bench/system_loop" "$exec_calls")

  say ""
  say "### getTime: $arch JVM ($build build, $clock_calls calls a round, best of 5)"
  say ""
  say "| call | ns/call | × Instant.now() | × System.nanoTime() |"
  say "|---|---:|---:|---:|"
  local name
  for name in getTime nanoTime currentTimeMillis Instant.now; do
    say "| $name | ${clock[$name]} | $(ratio "${clock[$name]}" "${clock[Instant.now]}") | $(ratio "${clock[$name]}" "${clock[nanoTime]}") |"
  done
  say ""
  local vs_instant vs_nano
  vs_instant=$(ratio "${clock[getTime]}" "${clock[Instant.now]}")
  vs_nano=$(ratio "${clock[getTime]}" "${clock[nanoTime]}")
  if [[ $arch == amd64 ]]; then
    say "Targets: ≤ 1.00 × Instant.now(): $(verdict "$vs_instant" 1.0); ≤ 1.5 × System.nanoTime(): $(verdict "$vs_nano" 1.5)."
  else
    say "Target: ≤ 1.00 × Instant.now(): $(verdict "$vs_instant" 1.0)."
  fi

  say ""
  say "### exec(\"true\"): $arch JVM ($build build, $exec_calls runs each)"
  say ""
  say "| way | µs/run | × ProcessBuilder | × system() floor |"
  say "|---|---:|---:|---:|"
  say "| \`SystemExec.exec(\"true\")\` | ${exec[exec]} | $(ratio "${exec[exec]}" "${exec[ProcessBuilder]}") | $(ratio "${exec[exec]}" "$floor") |"
  say "| \`new ProcessBuilder(\"/bin/sh\", \"-c\", \"true\").start().waitFor()\` | ${exec[ProcessBuilder]} | 1.00 | $(ratio "${exec[ProcessBuilder]}" "$floor") |"
  say "| C++ \`system(\"true\")\` loop, $build build | $floor | $(ratio "$floor" "${exec[ProcessBuilder]}") | 1.00 |"
  say ""
  say "Targets: ≤ 0.6 × ProcessBuilder: $(verdict "$(ratio "${exec[exec]}" "${exec[ProcessBuilder]}")" 0.6);" \
    "≤ 1.2 × the system() floor: $(verdict "$(ratio "${exec[exec]}" "$floor")" 1.2)."
}

say "## Benchmarks, $(date -u +%Y-%m-%d), $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
linelengths_table "$work/short.txt" short "lines of 0 to 300 bytes"
linelengths_table "$work/long.txt" long "every tenth line 16 to 64 KiB"
startup_table
memory_table
jvm_tables default
jvm_tables i386
