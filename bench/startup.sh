#!/usr/bin/env bash
# Start-up benchmark: the release binary beside two baselines built in the
# same build, with the same compiler and flags and linked the same way: an
# empty program (the start-up floor) and the same report in plain C stdio.
#
# usage: bench/startup.sh [RUNS]    (default 1000 runs a program)
#
# Prints, for each program, the instructions of one run (callgrind, when
# valgrind is installed), the wall time of a run over RUNS runs (hyperfine
# when installed, otherwise a plain loop; the median of rounds in which the
# programs take turns), both as ratios to the empty program, the peak
# resident size (GNU time) and the stripped size; then the stripped size of
# the Windows executable, when the windows-x86 build exists. Then the goals:
# - instructions at most 1.6 times the empty program's and at most 0.7
#   times the stdio report's;
# - peak resident size at most the empty program's plus 128 KiB;
# - wall time at most 1.2 times the empty program's;
# - stripped size at most 800 KiB, and the exe's at most 64 KiB.
set -euo pipefail
runs=${1:-1000}
if ! [[ $runs =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: bench/startup.sh [RUNS]" >&2
  exit 2
fi
rounds=$((runs < 20 ? runs : 20))
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

build=build/release
cmake --preset release >/dev/null
cmake --build --preset release >/dev/null
cmake --build "$build" --target startup-baselines >/dev/null
names=(random-report report-stdio empty)
paths=("$build/random-report" "$build/bench/startup-report_stdio" "$build/bench/startup-empty")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

instructions() {
  if command -v valgrind >/dev/null; then
    valgrind --tool=callgrind --callgrind-out-file=/dev/null "$1" 2>&1 >/dev/null |
      sed -n 's/.*Collected : *\([0-9]*\).*/\1/p'
  else
    echo -
  fi
}

# Seconds a run, the median of one round of runs.
round_time() {
  local n=$1 program=$2
  if command -v hyperfine >/dev/null; then
    hyperfine --shell=none --warmup 10 --runs "$n" --export-csv "$work/round.csv" "$program" >/dev/null 2>&1
    awk -F, 'NR == 2 { print $4 }' "$work/round.csv"
  else
    local start end i
    start=$(date +%s%N)
    for ((i = 0; i < n; i++)); do "$program" >/dev/null; done
    end=$(date +%s%N)
    awk -v ns=$((end - start)) -v n="$n" 'BEGIN { printf "%.9f\n", ns / n / 1e9 }'
  fi
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }

# The median peak resident size of a few runs: with the program placed at a
# random address each run, one run alone varies by a few pages.
peak_kib() {
  if [[ -x /usr/bin/time ]]; then
    local i
    for ((i = 0; i < 9; i++)); do
      /usr/bin/time -v "$1" 2>&1 >/dev/null | sed -n 's/.*Maximum resident set size (kbytes): *//p'
    done | median
  else
    echo -
  fi
}

# stripped_kib BUILD FILE: FILE's size in KiB once stripped with that
# build's own strip.
stripped_kib() {
  local strip
  strip=$(sed -n 's/^CMAKE_STRIP:FILEPATH=//p' "$1/CMakeCache.txt")
  "${strip:-strip}" -o "$work/stripped" "$2"
  awk -v bytes="$(stat -c %s "$work/stripped")" 'BEGIN { printf "%.1f\n", bytes / 1024 }'
}

declare -A instr wall wall_ratio rss size
for i in "${!names[@]}"; do
  instr[${names[$i]}]=$(instructions "${paths[$i]}")
  rss[${names[$i]}]=$(peak_kib "${paths[$i]}")
  size[${names[$i]}]=$(stripped_kib "$build" "${paths[$i]}")
done
exe_build=build/windows-x86
exe=$exe_build/random-report.exe
exe_size=-
if [[ -f $exe ]]; then
  exe_size=$(stripped_kib "$exe_build" "$exe")
fi
for ((round = 0; round < rounds; round++)); do
  for i in "${!names[@]}"; do
    round_time $((runs / rounds)) "${paths[$i]}" >"$work/${names[$i]}.this-round"
  done
  for name in "${names[@]}"; do
    cat "$work/$name.this-round" >>"$work/$name.wall"
    paste "$work/$name.this-round" "$work/empty.this-round" |
      awk '{ print $1 / $2 }' >>"$work/$name.ratio"
  done
done
for name in "${names[@]}"; do
  wall[$name]=$(median <"$work/$name.wall")
  wall_ratio[$name]=$(median <"$work/$name.ratio")
done

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "-" || b == "-" || b == 0) print "-"; else printf "%.2f\n", a / b }'; }

timer=$(command -v hyperfine >/dev/null && echo "hyperfine, median" || echo "shell loop, mean")
echo "instructions of one run; wall time over $runs runs in $rounds rounds ($timer)"
printf '%-14s %13s %8s %10s %8s %9s %13s\n' program instructions "x empty" "wall ms" "x empty" "peak KiB" "stripped KiB"
for name in "${names[@]}"; do
  printf '%-14s %13s %8s %10s %8s %9s %13s\n' "$name" "${instr[$name]}" \
    "$(ratio "${instr[$name]}" "${instr[empty]}")" \
    "$(awk -v s="${wall[$name]}" 'BEGIN { printf "%.3f\n", s * 1000 }')" \
    "$(printf '%.2f' "${wall_ratio[$name]}")" "${rss[$name]}" "${size[$name]}"
done
printf '%-14s %13s %8s %10s %8s %9s %13s\n' random-report.exe - - - - - "$exe_size"

# goal WHAT VALUE LIMIT: whether VALUE is within LIMIT.
goal() {
  awk -v what="$1" -v value="$2" -v limit="$3" 'BEGIN {
    if (value == "-") { printf "%-44s not measured\n", what; exit }
    printf "%-44s %8.2f, at most %s: %s\n", what, value, limit, (value <= limit ? "met" : "MISSED")
  }'
}
difference() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "-" || b == "-") print "-"; else print a - b }'; }
echo
goal "instructions, x the empty program" "$(ratio "${instr[random-report]}" "${instr[empty]}")" 1.6
goal "instructions, x the stdio report" "$(ratio "${instr[random-report]}" "${instr[report-stdio]}")" 0.7
goal "peak resident size, KiB over the empty program" "$(difference "${rss[random-report]}" "${rss[empty]}")" 128
goal "wall time, x the empty program" "${wall_ratio[random-report]}" 1.2
goal "stripped size, KiB" "${size[random-report]}" 800
goal "stripped size of the exe, KiB" "$exe_size" 64
