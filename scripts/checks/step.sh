#!/usr/bin/env bash
# Runs one step of the check, as CTest starts it: COMMAND, with its output
# in LOGS/NAME.log and its CPU time in LOGS/NAME.cpu. LOGS/NAME.pid names
# its process while it runs, for scripts/check.sh's measure of its peak
# memory (scripts/checks/peaks.py sample). When the step fails, the end of
# its log is printed, which ctest shows (--output-on-failure) and keeps in
# its JUnit.
#
# An interrupt or SIGTERM reaches the step's processes as it reaches this
# one, since CTest runs them all in its own process group: this waits for
# COMMAND to tidy up and end, so that CTest's end is the step's.
#
# usage: scripts/checks/step.sh LOGS NAME COMMAND...
set -uo pipefail
(($# >= 3)) || {
  echo "usage: scripts/checks/step.sh LOGS NAME COMMAND..." >&2
  exit 2
}
logs=$1 name=$2
shift 2
log=$logs/$name.log
mkdir -p "$logs"

# The step's own temporary folder, gone with it: what its tools leave in
# theirs (lintian's caches, dpkg-deb's folders) does not stay in the
# machine's. A step that runs as root through sudo keeps root's, and Wine,
# which cannot run with TMPDIR set, the machine's (test/CMakeLists.txt).
step_tmp=$(mktemp -d "${TMPDIR:-/tmp}/random-report-step.XXXXXX")
export TMPDIR=$step_tmp

trap : INT TERM HUP
"$@" </dev/null >"$log" 2>&1 &
command=$!
echo "$command" >"$logs/$name.pid"
while :; do
  wait "$command"
  status=$?
  # A signal ends the wait, not the command: until it has been reaped, it
  # is there, if only as a zombie.
  kill -0 "$command" 2>/dev/null || break
done
rm -f "$logs/$name.pid"
# A server the step's tools started may still be ending, and writing there.
for _ in 1 2 3 4 5; do
  rm -rf "$step_tmp" 2>/dev/null && break
  sleep 1
done
# The CPU time of the processes it waited for, as `times` gives it: run by
# this shell, not a subshell, whose children those are not.
times >"$logs/$name.cpu"
said="CPU time (user, system) $(sed -n 2p "$logs/$name.cpu")"
[[ ! -f $logs/$name.peak ]] || said+=", peak memory $(($(cat "$logs/$name.peak") / 1024)) MiB"
if ((status == 0)); then
  echo "step: $name passed; $said; its log: $log"
  exit 0
fi
echo "step: $name FAILED (exit status $status); $said; the end of $log:"
tail -n 40 "$log" | sed 's/^/  | /'
exit "$status"
