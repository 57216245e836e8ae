#!/usr/bin/env bash
# Start-up benchmark: the release binary beside two baselines built in the
# same build, with the same compiler and linked the same way: an empty
# program (the start-up floor) and the same report in plain C stdio.
#
# usage: bench/startup.sh [RUNS]    (default 1000 runs a program)
#
# Prints, for each program, the instructions of one run (callgrind, when
# valgrind is installed), the wall time of a run over RUNS runs (hyperfine
# when installed, otherwise a plain loop; the median of rounds in which the
# programs take turns), both as ratios to the empty program, and the peak
# resident size (GNU time). Then the goals:
# instructions at most 1.5 times the stdio report's, wall time at most 1.3
# times the empty program's, peak resident size at most 2 MiB.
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
cmake --workflow --preset release >/dev/null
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

peak_kib() {
  if [[ -x /usr/bin/time ]]; then
    /usr/bin/time -v "$1" 2>&1 >/dev/null | sed -n 's/.*Maximum resident set size (kbytes): *//p'
  else
    echo -
  fi
}

declare -A instr wall wall_ratio rss
for i in "${!names[@]}"; do
  instr[${names[$i]}]=$(instructions "${paths[$i]}")
  rss[${names[$i]}]=$(peak_kib "${paths[$i]}")
done
# The programs take turns, round by round, and each is compared with the
# empty program of its own round, so that a change in the machine's load
# falls on all of them alike.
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
printf '%-14s %13s %8s %10s %8s %9s\n' program instructions "x empty" "wall ms" "x empty" "peak KiB"
for name in "${names[@]}"; do
  printf '%-14s %13s %8s %10s %8s %9s\n' "$name" "${instr[$name]}" \
    "$(ratio "${instr[$name]}" "${instr[empty]}")" \
    "$(awk -v s="${wall[$name]}" 'BEGIN { printf "%.3f\n", s * 1000 }')" \
    "$(printf '%.2f' "${wall_ratio[$name]}")" "${rss[$name]}"
done

# goal WHAT VALUE LIMIT: whether VALUE is within LIMIT.
goal() {
  awk -v what="$1" -v value="$2" -v limit="$3" 'BEGIN {
    if (value == "-") { printf "%-40s not measured\n", what; exit }
    printf "%-40s %6.2f, at most %s: %s\n", what, value, limit, (value <= limit ? "met" : "MISSED")
  }'
}
echo
goal "instructions, x the stdio report" "$(ratio "${instr[random-report]}" "${instr[report-stdio]}")" 1.5
goal "wall time, x the empty program" "${wall_ratio[random-report]}" 1.3
goal "peak resident size, MiB" "$(ratio "${rss[random-report]}" 1024)" 2
