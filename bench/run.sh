#!/usr/bin/env bash
# Builds the release presets (default and i386) and measures the three
# deliverables side by side with what users would use instead. Prints one
# Markdown table per deliverable and keeps them in build/bench/results.md.
#
#   bench/run.sh            the full run (about five minutes)
#   bench/run.sh --quick    smaller inputs and fewer calls, to try the suite
set -euo pipefail
cd "$(dirname "$0")/.."

size=100000000 small=1000000 clock_calls=20000000 exec_calls=1000 runs=10
if [[ ${1:-} == --quick ]]; then
  size=10000000 clock_calls=2000000 exec_calls=100 runs=3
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
mawk_count() { LC_ALL=C mawk '{print length($0)}' "$@"; }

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

# The median of five runs: a single reading varies by some 100 KiB with
# where the loader happens to map the libraries.
peak_kib() {
  local i
  for i in 1 2 3 4 5; do
    /usr/bin/time -f %M -o "$work/time.txt" "$@" >/dev/null
    cat "$work/time.txt"
  done | sort -n | sed -n 3p
}

linelengths_table() {
  local input=$1 title=$2 out=$work/out.txt
  say ""
  say "### linelengths: $title ($(stat -c %s "$input") bytes)"
  say ""
  mapfile -t ms < <(wall_ms \
    "$x64 $input $out" \
    "$x86 $input $out" \
    "LC_ALL=C mawk '{print length(\$0)}' $input > $out" \
    "cat $input > /dev/null")
  local i64 i86 imawk icat
  i64=$(instructions "$x64" "$input" "$out")
  i86=$(instructions "$x86" "$input" "$out")
  imawk=$(LC_ALL=C instructions mawk '{print length($0)}' "$input")
  icat=$(instructions cat "$input")
  local m64 m86 mmawk mcat
  m64=$(peak_kib "$x64" "$input" "$out")
  m86=$(peak_kib "$x86" "$input" "$out")
  mmawk=$(LC_ALL=C peak_kib mawk '{print length($0)}' "$input")
  mcat=$(peak_kib cat "$input")
  say "| command | wall ms | × mawk | instructions | × mawk | peak RSS KiB |"
  say "|---|---:|---:|---:|---:|---:|"
  say "| linelengths x86-64, narration to /dev/null | ${ms[0]} | $(ratio "${ms[0]}" "${ms[2]}") | $i64 | $(ratio "$i64" "$imawk") | $m64 |"
  say "| linelengths i386, narration to /dev/null | ${ms[1]} | $(ratio "${ms[1]}" "${ms[2]}") | $i86 | $(ratio "$i86" "$imawk") | $m86 |"
  say "| \`LC_ALL=C mawk '{print length(\$0)}' > file\` | ${ms[2]} | 1.00 | $imawk | 1.00 | $mmawk |"
  say "| \`cat > /dev/null\` (reading floor) | ${ms[3]} | $(ratio "${ms[3]}" "${ms[2]}") | $icat | $(ratio "$icat" "$imawk") | $mcat |"
  say ""
  say "Targets (x86-64 / i386): instructions ≤ 0.40 × mawk:" \
    "$(verdict "$(ratio "$i64" "$imawk")" 0.40) / $(verdict "$(ratio "$i86" "$imawk")" 0.40);" \
    "wall time ≤ 0.6 × mawk:" \
    "$(verdict "$(ratio "${ms[0]}" "${ms[2]}")" 0.6) / $(verdict "$(ratio "${ms[1]}" "${ms[2]}")" 0.6)."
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
  say "| linelengths x86-64 | ${ms[0]} | $(ratio "${ms[0]}" "${ms[2]}") | $(instructions "$x64" "$input" "$out") |"
  say "| linelengths i386 | ${ms[1]} | $(ratio "${ms[1]}" "${ms[2]}") | $(instructions "$x86" "$input" "$out") |"
  say "| mawk | ${ms[2]} | 1.00 | $(LC_ALL=C instructions mawk '{print length($0)}' "$input") |"
  say ""
  say "Target: starts at least as fast as mawk (x86-64 / i386):" \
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
  for build in x86-64 i386; do
    local program=$x64
    [[ $build == i386 ]] && program=$x86
    small=$(peak_kib "$program" "$work/small.txt" "$out")
    large=$(peak_kib "$program" "$work/short.txt" "$out")
    say "| $build | $small | $large | $((large - small)) |"
    verdicts+=" $(awk -v d=$((large - small)) 'BEGIN { print (d <= 64 && d >= -64 ? "met" : "missed") }')"
  done
  say ""
  say "Target: within 64 KiB of each other (x86-64 / i386):$verdicts."
}

# The benchmarks compile against the jars, as users' code does.
classes=$work/java
mkdir -p "$classes"
jars=build/default/microclock/microclock.jar:build/default/shellrun/shellrun.jar
javac --release 17 -Xlint:all -Werror -cp "$jars" -d "$classes" bench/java/*.java

jvm_tables() {
  local arch=$1 build=$2
  local java=/usr/lib/jvm/java-17-openjdk-$arch/bin/java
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
linelengths_table "$work/short.txt" "lines of 0 to 300 bytes"
linelengths_table "$work/long.txt" "every tenth line 16 to 64 KiB"
startup_table
memory_table
jvm_tables amd64 default
jvm_tables i386 i386
