#!/usr/bin/env bash
# The whole check, README command 2, as CI runs it: installs what the
# machine lacks, decides who runs the steps in scratch roots (root, the
# user in user namespaces, or sudo), then has ctest run every step, each a
# CTest test (scripts/checks/CMakeLists.txt), in build/check. A warning of
# a compiler, a linker or CMake fails it, and so does an optional part
# that a build leaves out. OPTIONS go to ctest, to pick steps: -R REGEX,
# -L LABEL, --rerun-failed. The steps, CHECK_JOBS, the logs and the
# results are in doc/building.md.
#
# usage: scripts/check.sh [OPTION...]
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

scripts/install-deps.sh
# Who runs the steps that make scratch Debian roots and install in them
# (labelled scratch-roots): root; or the user, in user namespaces mapped
# from their subordinate ids (scripts/debian-root.sh); or, where this
# machine refuses the user those, root through sudo, which must not ask
# for a password mid-check (`sudo -v` first, where it would). Decided
# before any step runs.
if ((EUID == 0)); then
  as_root=root
elif ! refused=$(scripts/debian-root.sh usable); then
  if sudo -n true 2>/dev/null; then
    as_root=sudo
  else
    as_root=none
  fi
else
  as_root=user
fi

jobs=${CHECK_JOBS:-$(nproc)}
[[ $jobs =~ ^[1-9][0-9]*$ ]] || {
  echo "check: CHECK_JOBS is '$jobs', not a number of steps" >&2
  exit 2
}
logs=build/check
mkdir -p "$logs"
free=$(awk '/^MemAvailable:/ { print int($2 / 1024) }' /proc/meminfo)
# The command that runs the steps that need root: none for root.
root_command=
[[ $as_root != sudo ]] || root_command=sudo
cmake -S scripts/checks -B "$logs" -DCHECK_MEMORY_MIB="$free" -DCHECK_AS_ROOT="$root_command" \
  >"$logs/configure.log" 2>&1 || {
  cat "$logs/configure.log" >&2
  exit 1
}
if [[ $as_root == none ]]; then
  # The steps picked that make scratch roots, by name.
  needing=$(ctest --test-dir "$logs" --show-only=json-v1 "$@" |
    jq -r '.tests[] | select(any(.properties[]?; .name == "LABELS" and any(.value[]; . == "scratch-roots"))) | .name')
  if [[ -n $needing ]]; then
    echo "check: these steps make scratch Debian roots, which need user namespaces or root:" >&2
    echo "$needing" | sed 's/^/  /' >&2
    echo "check: $refused." >&2
    echo "check: mend that, or run the check as root, or with sudo (\`sudo -v\` first where sudo asks for a password);" \
      "or leave those steps out with scripts/check.sh -LE scratch-roots. No step has run." >&2
    exit 1
  fi
fi
rm -f "$logs"/*.peak "$logs"/*.pid

# ctest and every step run in a process group of their own (job control
# gives the job one, whose id is its process's), so that an interrupt ends
# them all, and nothing else: they tidy up, and what is left after a
# minute is killed. The trial releases' server goes too.
end_steps() {
  local deadline=$((SECONDS + 60))
  kill -TERM -- "-$ctest" 2>/dev/null || true
  while ((SECONDS < deadline)) && ps -eo pgid=,stat= | awk -v group="$ctest" '$1 == group && $2 !~ /^Z/ { found = 1 }
    END { exit !found }'; do
    sleep 1
  done
  kill -KILL -- "-$ctest" 2>/dev/null || true
  wait "$ctest" 2>/dev/null || true
  end_keeper
  kill "$sampler" 2>/dev/null || true
  scripts/checks/trial-releases.sh end "$logs/trial-releases" >/dev/null
}
# sudo's word holds for some minutes from its last use: kept fresh while
# the steps run.
keeper=
if [[ $as_root == sudo ]]; then
  while sleep 60; do sudo -n -v || exit 0; done 2>/dev/null &
  keeper=$!
fi
end_keeper() {
  [[ -n $keeper ]] || return 0
  pkill -P "$keeper" sleep 2>/dev/null || true
  kill "$keeper" 2>/dev/null || true
  wait "$keeper" 2>/dev/null || true
}
echo "check: up to $jobs steps at a time, in $free MiB; each step's log in $logs/"
# One sampler measures every step's peak memory.
scripts/checks/peaks.py sample "$logs" &
sampler=$!
set -m
ctest --test-dir "$logs" -j "$jobs" --resource-spec-file "$PWD/$logs/resources.json" --output-on-failure \
  --stop-on-failure --output-junit "$PWD/$logs/junit.xml" "$@" </dev/null &
ctest=$!
set +m
trap 'echo "check: interrupted; ending every step" >&2; end_steps; exit 130' INT
trap 'echo "check: ended; ending every step" >&2; end_steps; exit 143' TERM
status=0
wait "$ctest" || status=$?
trap - INT TERM
end_keeper
kill "$sampler" 2>/dev/null || true
wait "$sampler" 2>/dev/null || true

# The peaks measured now, with those kept for the steps that did not run.
scripts/checks/peaks.py keep scripts/checks/peaks.tsv "$logs"
if ((status != 0)); then
  scripts/checks/trial-releases.sh end "$logs/trial-releases" >/dev/null
  echo "check: FAILED, in ${SECONDS} s; each step's log is in $logs/, and scripts/check.sh --rerun-failed runs the failed again" >&2
  exit 1
fi
# The tests that could not set themselves up here, and why, as this run's
# logs say: those written since it configured.
skipped=$(find "$logs" -maxdepth 1 -name '*.log' -newer "$logs/configure.log" -exec cat {} + | grep '^skipped: ' |
  sort -u || true)
if [[ -n $skipped ]]; then
  echo "check: skipped, for want of time to set them up:"
  echo "$skipped" | sed 's/^skipped: /  /'
fi
if (($#)); then
  echo "check: the steps picked ($*) passed, in ${SECONDS} s"
else
  echo "check: everything passed, in ${SECONDS} s"
fi
