#!/usr/bin/env bash
# Proves the release files reproducible: for each preset, Debian's
# reprotest builds and packs a fresh clone of the last commit twice, the
# second time with every variation it can apply here (build path, file
# order, time, umask, locales, time zone, environment, home, PATH, kernel
# name, CPU count, host and domain names, ASLR; not the host and domain
# names where the system refuses user namespaces; and the scratch files on
# a tmpfs rather than on disk), and compares what the two
# made, byte for byte: the program, the archives, their checksum files and
# the build records (less the date the record was written on).
#
# usage: scripts/checks/reproducible.sh PRESET...
#        (e.g. release windows-x86 linux-aarch64 linux-armhf)
set -euo pipefail
if (($# == 0)) || [[ $1 == -* && $1 != --outputs ]]; then
  echo "usage: scripts/checks/reproducible.sh PRESET..." >&2
  exit 2
fi
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
source "$(dirname "${BASH_SOURCE[0]}")/../lib/clone.sh"
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

# What reprotest runs in each copy: --outputs PRESET builds and packs the
# preset, without its tests, and gathers what it made in reproduced/.
if [[ $1 == --outputs ]]; then
  preset=$2 build=build/$2
  cd "$root"
  mkdir reproduced
  scripts/build-release-files.sh "$preset" >/dev/null
  # Each release file the build's manifest lists, as its kind has it.
  while IFS=$'\t' read -r name kind _; do
    output=$build/$name
    [[ -f $output ]] || continue
    case $kind in
    # The record's date is the wall clock's, which no build can repeat.
    build-record) without_build_date "$output" >"reproduced/$name" ;;
    archive | debian-package) cp "$output" "$output.sha256" reproduced/ ;;
    # An SBOM has no checksum file of its own.
    *) cp "$output" reproduced/ ;;
    esac
  done < <(manifest_files "$build/build-manifest.json")
  for program in "$build"/random-report{,.exe}; do
    [[ ! -f $program ]] || cp "$program" reproduced/
  done
  exit 0
fi

cd "$root"
commit=$(last_commit "$root" check-reproducible)
work=$(mktemp -d "${TMPDIR:-/tmp}/random-report-reproducible.XXXXXX")
# reprotest's own scratch folders are made in $work/tmp. Ended by a signal,
# it leaves its disorderfs mounts and their processes there: they go too.
mkdir "$work/tmp"
end_reproducible() {
  local mount
  while read -r mount; do
    fusermount -u -z "$mount" 2>/dev/null || umount -l "$mount" 2>/dev/null || true
  done < <(awk -v work="$work/" 'index($2, work) == 1 { print $2 }' /proc/mounts)
  pkill -f -- "disorderfs .*$work/" 2>/dev/null || true
  rm -rf "$work"
}
trap end_reproducible EXIT
# The signal reaches each reprotest too: they end, tidying up, first.
trap 'wait; exit 143' TERM
trap 'wait; exit 130' INT

variations=(
  +all
  # Needs a second user account for sudo to switch to; the check makes no
  # accounts on the machine it runs on.
  -user_group
)
# The second build's scratch files, those of the package and archive steps
# among them, on another filesystem than the first's: in memory, so that
# nothing of a filesystem's own (directory sizes, say) reaches the bytes.
first_tmp=$(stat -f -c %T "${TMPDIR:-/tmp}")
if [[ -d /dev/shm && -w /dev/shm && $(stat -f -c %T /dev/shm) == tmpfs && $first_tmp != tmpfs ]]; then
  variations+=("environment.variables+=TMPDIR=/dev/shm")
else
  echo "check-reproducible: no tmpfs at /dev/shm beside a ${first_tmp} TMPDIR: both builds' scratch files are on one filesystem"
fi
# The host and domain names are varied in a user namespace of their own,
# which a container or a chroot may refuse to make.
if ! unshare --user --map-root-user --uts true 2>/dev/null; then
  echo "check-reproducible: this system refuses new user namespaces: not varying domain_host"
  variations+=(-domain_host)
fi
# The first build on half the CPUs, the second on all of them.
cpus=$(nproc)
# reprotest PRESET: checks one preset, its report in $work/PRESET.log.
reprotest_preset() {
  local preset=$1 clone=$work/$1/random-report
  # A fresh clone of the commit, with no build tree for reprotest to copy in.
  clone_commit "$root" "$commit" "$clone"
  TMPDIR=$work/tmp reprotest --verbosity=0 --min-cpus=$((cpus > 1 ? cpus / 2 : 1)) --vary="$(IFS=,; echo "${variations[*]}")" \
    -c "bash scripts/checks/reproducible.sh --outputs $preset" "$clone" 'reproduced/*' >"$work/$preset.log" 2>&1
}

# The presets at once, each in its own clone.
pids=()
for preset; do
  reprotest_preset "$preset" &
  pids+=($!)
done
status=0
for i in "${!pids[@]}"; do
  preset=${*:i+1:1}
  echo "== reprotest: $preset"
  # reprotest exits 1 when the two builds differ, and otherwise, when it
  # could not compare them at all, 125 or 2.
  result=0
  wait "${pids[i]}" || result=$?
  case $result in
  0) sed -n 's|^\([0-9a-f]\{64\}\)  ./reproduced/|reproducible: \1  |p' "$work/$preset.log" ;;
  1)
    cat "$work/$preset.log" >&2
    echo "NOT REPRODUCIBLE: $preset" >&2
    status=1
    ;;
  *)
    cat "$work/$preset.log" >&2
    echo "check-reproducible: reprotest could not build and compare $preset (exit status $result)" >&2
    status=1
    ;;
  esac
done
exit $status
