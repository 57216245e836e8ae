# Runs the steps of a check, those that do not wait for each other at
# once; sourced by scripts/check.sh.
#
#   step NAME AFTER COMMAND...   adds a step, run once every step that AFTER
#                                names (space-separated; "" for none) has
#                                passed; AFTER "alone" waits for every step
#                                listed before it, and runs with no other.
#   run_steps LOG_DIR            runs them; each writes LOG_DIR/NAME.log.
#
# At most CHECK_JOBS steps run at a time (this process's CPUs unless set;
# CHECK_JOBS=1 runs them one at a time, in the order listed), and a step
# starts only when the memory it took at its peak, as the last run measured
# it (LOG_DIR/peaks), or the most that a step of this run has taken so
# far, fits in what the machine has free beside what the running steps
# may still take. A line is printed as each step ends: its result, its
# time, its peak memory (its process group's resident memory, sampled each
# second) and its name. When one fails, the tail of its log is printed, the
# others are ended, and run_steps returns 1. An interrupt ends every step
# with all its processes. Each step runs in a process group of its own.

step_names=()
declare -A step_after step_command
step() {
  local name=$1 after=$2
  shift 2
  [[ -z ${step_after[$name]+set} ]] || {
    echo "check: two steps are named $name" >&2
    exit 2
  }
  step_names+=("$name")
  step_after[$name]=$after
  step_command[$name]=$(printf '%q ' "$@")
}

declare -A step_pid step_state step_start step_peak step_expected
running_steps=()

# group_memory: the resident memory, in KiB, of each process group, as
# "GROUP KIB" lines.
group_memory() {
  ps -eo pgid=,rss= | awk '{ sum[$1] += $2 } END { for (group in sum) print group, sum[group] }'
}

# group_alive GROUP: whether a process of the group is still running.
group_alive() {
  ps -eo pgid=,stat= | awk -v group="$1" '$1 == group && $2 !~ /^Z/ { found = 1 } END { exit !found }'
}

# end_steps: sends SIGTERM to every running step's process group, gives
# them a minute to tidy up and end, and then kills what is left of them.
end_steps() {
  local name deadline=$((SECONDS + 60))
  for name in "${running_steps[@]}"; do
    kill -TERM -- "-${step_pid[$name]}" 2>/dev/null || true
  done
  for name in "${running_steps[@]}"; do
    while ((SECONDS < deadline)) && group_alive "${step_pid[$name]}"; do
      sleep 1
    done
    kill -KILL -- "-${step_pid[$name]}" 2>/dev/null || true
    wait "${step_pid[$name]}" 2>/dev/null || true
  done
  running_steps=()
}

run_steps() {
  local logs=$1 jobs=${CHECK_JOBS:-$(nproc)} name after ready largest=0 free reserve
  local finished status ticker line kib group
  [[ $jobs =~ ^[1-9][0-9]*$ ]] || {
    echo "check: CHECK_JOBS is '$jobs', not a number of steps" >&2
    return 2
  }
  mkdir -p "$logs"
  # The last run's logs go; its measured peaks stay, to plan this run by.
  rm -f "$logs"/*.log
  if [[ -f $logs/peaks ]]; then
    while IFS=$'\t' read -r name kib; do
      step_expected[$name]=$kib
    done <"$logs/peaks"
  fi
  for name in "${step_names[@]}"; do
    step_state[$name]=waiting
    step_peak[$name]=0
  done
  trap 'echo "check: interrupted; ending every step" >&2; end_steps; exit 130' INT TERM
  echo "check: up to $jobs steps at a time; each step's log in $logs/"
  while :; do
    # Start what may start, in the order listed.
    local earlier_waiting=false alone_running=false
    for name in "${running_steps[@]}"; do
      [[ ${step_after[$name]} != alone ]] || alone_running=true
    done
    free=$(awk '/^MemAvailable:/ { print $2 }' /proc/meminfo)
    reserve=0
    for name in "${running_steps[@]}"; do
      kib=${step_expected[$name]:-$largest}
      ((kib > step_peak[$name])) && reserve=$((reserve + kib - step_peak[$name]))
    done
    for name in "${step_names[@]}"; do
      if [[ ${step_state[$name]} != waiting ]]; then
        continue
      fi
      after=${step_after[$name]}
      ready=true
      if [[ $after == alone ]]; then
        $earlier_waiting || ((${#running_steps[@]})) && ready=false
      else
        for dependency in $after; do
          [[ ${step_state[$dependency]-} == passed ]] || ready=false
        done
      fi
      earlier_waiting=true
      if ! $ready || $alone_running || ((${#running_steps[@]} >= jobs)); then
        # One at a time, no step starts before one listed earlier.
        ((jobs > 1)) || break
        continue
      fi
      kib=${step_expected[$name]:-$largest}
      ((${#running_steps[@]} == 0 || free - reserve >= kib)) || continue
      step_start[$name]=$SECONDS
      step_state[$name]=running
      setsid bash -c "${step_command[$name]}" </dev/null >"$logs/$name.log" 2>&1 &
      step_pid[$name]=$!
      running_steps+=("$name")
      reserve=$((reserve + kib))
      [[ $after != alone ]] || break
    done
    ((${#running_steps[@]})) || break

    # Wait for a step to end, measuring their memory each second.
    sleep 1 &
    ticker=$!
    finished=
    status=0
    wait -n -p finished || status=$?
    if [[ $finished != "$ticker" ]]; then
      kill "$ticker" 2>/dev/null || true
      wait "$ticker" 2>/dev/null || true
    fi
    local -A step_of_group=()
    for name in "${running_steps[@]}"; do
      step_of_group[${step_pid[$name]}]=$name
    done
    while read -r group kib; do
      name=${step_of_group[$group]-}
      [[ -n $name ]] || continue
      ((kib <= step_peak[$name])) || step_peak[$name]=$kib
      ((kib <= largest)) || largest=$kib
    done < <(group_memory)
    [[ -n $finished && $finished != "$ticker" ]] || continue
    name=${step_of_group[$finished]-}
    [[ -n $name ]] || continue
    local left=()
    for line in "${running_steps[@]}"; do
      [[ $line == "$name" ]] || left+=("$line")
    done
    running_steps=("${left[@]}")
    if ((status == 0)); then
      step_state[$name]=passed
      printf 'check: %-6s %5d s %6d MiB  %s\n' ok $((SECONDS - step_start[$name])) $((step_peak[$name] / 1024)) "$name"
    else
      step_state[$name]=failed
      printf 'check: %-6s %5d s %6d MiB  %s (exit status %d)\n' FAILED $((SECONDS - step_start[$name])) \
        $((step_peak[$name] / 1024)) "$name" "$status"
      echo "check: the end of $logs/$name.log:" >&2
      tail -n 40 "$logs/$name.log" | sed 's/^/  | /' >&2
      end_steps
      trap - INT TERM
      return 1
    fi
  done
  trap - INT TERM
  for name in "${step_names[@]}"; do
    [[ ${step_state[$name]} == passed ]] || {
      echo "check: the step $name could not start: it waits for '${step_after[$name]}'" >&2
      return 1
    }
  done
  for name in "${step_names[@]}"; do
    printf '%s\t%s\n' "$name" "${step_peak[$name]}"
  done >"$logs/peaks"
}
