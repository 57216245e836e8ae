#!/usr/bin/env bash
# Proves the whole trial release in DIR (trial-releases.sh) reproducible as
# a packager would rebuild it: each release preset built and packed again
# from its source tarball, given the release's exe and installer
# signatures and signed RPMs, under Debian's reprotest with every variation it can apply here,
# and compared byte for byte with the release's files, which release.py
# built in a clean clone. The variations are in doc/building.md.
#
# usage: scripts/checks/reproducible.sh DIR
set -euo pipefail
if ! { (($# == 1)) && [[ $1 != -* ]]; } && ! { (($# == 2)) && [[ $1 == --outputs ]]; }; then
  echo "usage: scripts/checks/reproducible.sh DIR" >&2
  exit 2
fi
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

# compared FILE FOLDER: puts the release file FILE in FOLDER as the two
# sides are compared: a build record less its date, which is the wall
# clock's and no build can repeat; any other file as it is.
compared() {
  case $1 in
  *.buildinfo) without_build_date "$1" >"$2/${1##*/}" ;;
  *) cp "$1" "$2/" ;;
  esac
}

# What reprotest runs in its copy of the sources: --outputs PRESET builds
# and packs the preset, without its tests, and gathers the release files
# it made in reproduced/, as the release's folder has them.
if [[ $1 == --outputs ]]; then
  preset=$2
  ! git rev-parse --git-dir >/dev/null 2>&1 || fail "the sources are built inside a git checkout, $(git rev-parse --show-toplevel)"
  mkdir reproduced
  while IFS= read -r output; do
    compared "$output" reproduced
  done < <(scripts/build-release-files.sh "$preset")
  exit 0
fi

source "$1/trial.env"
release=$later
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

# The sources of the commit the release is of, as a packager has them: the
# source tarball alone; reprotest builds in copies of it, where there is no
# git (--outputs).
sources=$later_sources
[[ ! -e $sources/.git ]] || fail "the source tarball holds .git"
# The published signatures of the exe and of the installer, each beside
# what it signs.
zip=$(release_files_of "$release" archive ZIP)
installer=$(release_files_of "$release" windows-installer)
export RANDOM_REPORT_CODESIGN_SIGNATURE=$release/$(describing "$release" "$zip" authenticode-signature)
export RANDOM_REPORT_CODESIGN_MSI_SIGNATURE=$release/$(describing "$release" "$installer" authenticode-signature)
export RANDOM_REPORT_CODESIGN_CAFILE=$ca RANDOM_REPORT_RPM_SIGNATURES=$release
# The packages name the release's maintainer; the installer, its address.
export RANDOM_REPORT_MAINTAINER=$maintainer RANDOM_REPORT_RELEASE_URL=$(jq -r '.release_url // ""' "$release/release.json")

variations=(
  +all
  # Needs a second user account for sudo to switch to; the check makes no
  # accounts on the machine it runs on.
  -user_group
)
# The build's scratch files, those of the package and archive steps among
# them, on another filesystem than the release's: in memory, so that
# nothing of a filesystem's own (directory sizes, say) reaches the bytes.
first_tmp=$(stat -f -c %T "${TMPDIR:-/tmp}")
if [[ -d /dev/shm && -w /dev/shm && $(stat -f -c %T /dev/shm) == tmpfs && $first_tmp != tmpfs ]]; then
  variations+=("environment.variables+=TMPDIR=/dev/shm")
else
  echo "check-reproducible: no tmpfs at /dev/shm beside a ${first_tmp} TMPDIR: the build's scratch files are on the release's filesystem"
fi
# The file order is varied by disorderfs, a FUSE file system, which this
# user must be let open /dev/fuse for (udev's rules let every user; the
# kernel alone lets root).
if [[ ! -r /dev/fuse || ! -w /dev/fuse ]]; then
  echo "check-reproducible: this user may not open /dev/fuse, which disorderfs needs: not varying fileordering"
  variations+=(-fileordering)
fi
# The host and domain names are varied in a user namespace of their own,
# which a container or a chroot may refuse to make.
if ! unshare --user --map-root-user --uts true 2>/dev/null; then
  echo "check-reproducible: this system refuses new user namespaces: not varying domain_host"
  variations+=(-domain_host)
fi
# reprotest_preset PRESET: checks one preset, its report in
# $work/PRESET.log. reprotest's control build is the release's: its files
# of that preset, laid out and dated as reprotest lays out and dates what
# a build made, the exe's signature among them, which the build is given
# and writes beside the zip again from the exe it signs.
reprotest_preset() {
  local preset=$1 control=$work/$1/control
  mkdir -p "$control/source-root/reproduced"
  while IFS= read -r name; do
    compared "$release/$name" "$control/source-root/reproduced"
  done < <(jq -r --arg preset "$preset" '.files[] | select(.platform == $preset) | .path' "$release/release.json")
  (cd "$control/source-root" && touch -d@0 . .. reproduced/*)
  # Its copy of the shared sources, which are read-only, is the build's own.
  TMPDIR=$work/tmp reprotest --verbosity=0 --vary="$(IFS=,; echo "${variations[*]}")" \
    --testbed-pre 'chmod -R u+w .' --control-build "$control" -c "bash scripts/checks/reproducible.sh --outputs $preset" "$sources" \
    'reproduced/*' >"$work/$preset.log" 2>&1
}

# The presets at once, each in a copy of its own.
mapfile -t presets < <(jq -r '.platforms[].preset' "$release/release.json")
((${#presets[@]})) || fail "the release names no platform"
pids=()
for preset in "${presets[@]}"; do
  reprotest_preset "$preset" &
  pids+=($!)
done
status=0
for i in "${!pids[@]}"; do
  preset=${presets[i]}
  echo "== reprotest: $preset"
  # reprotest exits 1 when the two builds differ, and otherwise, when it
  # could not compare them at all, 125 or 2.
  result=0
  wait "${pids[i]}" || result=$?
  case $result in
  0) sed -n 's|^\([0-9a-f]\{64\}\)  ./reproduced/|reproducible: \1  |p' "$work/$preset.log" ;;
  1)
    cat "$work/$preset.log" >&2
    echo "NOT REPRODUCIBLE: $preset, built from the source tarball, differs from the release" >&2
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
