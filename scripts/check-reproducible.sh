#!/usr/bin/env bash
# Builds the release programs and archives a second time, from a fresh clone
# of the last commit in another directory, and compares them byte for byte
# with those of this tree's builds (brought up to date first).
#
# usage: scripts/check-reproducible.sh PRESET...
#        (e.g. release windows-x86 linux-aarch64)
set -euo pipefail
if (($# == 0)); then
  echo "usage: scripts/check-reproducible.sh PRESET..." >&2
  exit 2
fi
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
if [[ -n $(git status --porcelain --untracked-files=no) ]]; then
  echo "check-reproducible: skipped, the tree has uncommitted changes" >&2
  exit 0
fi

again=$(mktemp -d "${TMPDIR:-/tmp}/random-report-again.XXXXXX")
trap 'rm -rf "$again"' EXIT
git clone --quiet --no-hardlinks "$root" "$again/src"

status=0
# build PRESET: configures, builds and packs it in the current directory.
build() {
  cmake --preset "$1" >/dev/null
  cmake --build --preset "$1" >/dev/null
  cpack --preset "$1" >/dev/null
}

for preset in "$@"; do
  build "$preset"
  # Another directory, another time, another umask.
  (cd "$again/src" && umask 077 && build "$preset")
  outputs=()
  for file in "build/$preset"/random-report{,.exe} "build/$preset"/random-report-*.{tar.gz,zip}{,.sha256}; do
    [[ -f $file ]] && outputs+=("${file#"build/$preset/"}")
  done
  ((${#outputs[@]})) || {
    echo "check-reproducible: nothing built in build/$preset" >&2
    exit 1
  }
  for output in "${outputs[@]}"; do
    if cmp -s "build/$preset/$output" "$again/src/build/$preset/$output"; then
      echo "reproducible: $preset/$output"
    else
      echo "NOT REPRODUCIBLE: $preset/$output differs between $root and $again/src" >&2
      status=1
    fi
  done
done
exit $status
