#!/usr/bin/env bash
# Builds and tests what runs under an emulator as a user of a small, busy
# machine would: the windows-x86 workflow (Wine) and the linux-s390x one
# (qemu-user), both at once, in a fresh clone of REV whose path has a
# space, under umask 077, on the same two CPUs (taskset), with every CPU
# that this script may use kept busy by stress-ng. Both must pass: no
# build or test may fail for time. stress-ng is bounded in time should
# this script be killed, and ended by it through its process id.
#
# usage: scripts/checks/under-load.sh [REV]    (HEAD unless given)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../lib/clone.sh"
if (($# > 1)); then
  echo "usage: scripts/checks/under-load.sh [REV]" >&2
  exit 2
fi
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
if (($#)); then
  commit=$(git -C "$root" rev-parse --verify "$1^{commit}")
else
  commit=$(last_commit "$root" check-under-load)
fi
work=$(mktemp -d)
stress=
trap '[[ -z $stress ]] || kill "$stress" 2>/dev/null || true; rm -rf "$work"' EXIT
checkout=$work/check\ out
clone_commit "$root" "$commit" "$checkout"

# The first two CPUs this process may run on.
cpus=$(python3 -c 'import os; print(",".join(map(str, sorted(os.sched_getaffinity(0))[:2])))')
stress-ng --cpu "$(nproc)" --timeout 1800 --quiet &
stress=$!
echo "check-under-load: $(nproc) CPUs busy (stress-ng, process $stress); building on CPUs $cpus, umask 077"
# Both at once, on the same two CPUs: a busier machine still, and the
# check's one step that runs alone is over the sooner.
(
  umask 077
  cd "$checkout"
  builds=()
  for preset in windows-x86 linux-s390x; do
    (
      start=$SECONDS
      taskset -c "$cpus" cmake --workflow --preset "$preset" >"$work/$preset.log" 2>&1 || {
        cat "$work/$preset.log" >&2
        echo "check-under-load: the $preset workflow failed under load" >&2
        exit 1
      }
      echo "check-under-load: $preset passed, built and tested in $((SECONDS - start)) s: $(grep -E 'tests passed' "$work/$preset.log")"
    ) &
    builds+=($!)
  done
  failed=0
  for build in "${builds[@]}"; do
    wait "$build" || failed=1
  done
  exit "$failed"
)
kill "$stress"
wait "$stress" 2>/dev/null || true
stress=
