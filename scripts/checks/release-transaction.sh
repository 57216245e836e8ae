#!/usr/bin/env bash
# Breaks releases of the x86_64 packages as maintainers do (two at once,
# each ending signal at each stage, a full disk), and checks that each
# either ends whole or leaves the last release in its folder as it was,
# with nothing of it left behind, and says in one line why. The cases, and
# what each must leave, are in doc/building.md.
#
# usage: scripts/checks/release-transaction.sh
set -euo pipefail
(($# == 0)) || {
  echo "usage: scripts/checks/release-transaction.sh" >&2
  exit 2
}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/lib.sh"
root=$(cd "$here/../.." && pwd)
scratch_folder release-transaction
unshare --user --map-root-user --mount true 2>/dev/null ||
  fail "this machine gives no user namespace with a mount namespace (unshare -rm), for the small disks"

# Each release as a maintainer first tries one, with none of the settings
# but the x86_64 packages; its own temporary folder, which must be left
# empty.
while read -r setting; do
  unset "$setting"
done < <(compgen -e | grep '^RANDOM_REPORT_' || true)
export RANDOM_REPORT_RELEASE_PRESETS=release RANDOM_REPORT_MISSING_SOURCES=allow
export TMPDIR=$work/tmp
mkdir "$TMPDIR"
dist=$work/dist
release=("$root/scripts/release.py" HEAD)
# eventually TRIES COMMAND...: COMMAND, again every 0.05 s until it
# succeeds, TRIES times at most; whether it did.
eventually() {
  local tries
  for ((tries = 0; tries < $1; tries++)); do
    "${@:2}" && return 0
    sleep 0.05
  done
  return 1
}
# locked_by PID: the folder's lock is held by the release that PID, its
# strace, runs; its process id is then in $holder.
locked_by() {
  holder=$(cat "$dist/.release.lock" 2>/dev/null) && [[ -n $holder ]] &&
    [[ $(ps -o ppid= -p "$holder" 2>/dev/null | tr -d ' ') == "$1" ]]
}
# builds PID: a build tool of the release in the session PID runs.
builds() {
  ps -s "$1" -o comm= | grep -qE '^(ninja|cc1plus|cpack|ld)$'
}
session_ended() {
  [[ -z $(ps -s "$1" -o pid= 2>/dev/null) ]]
}
# running PID: the process PID has not ended (a zombie, not yet waited
# for, has).
running() {
  local state
  state=$(ps -o stat= -p "$1" 2>/dev/null) && [[ $state != Z* ]]
}
# reaches NAME PID STAGE COMMAND...: waits until COMMAND succeeds, a minute
# at most, while the release PID runs: a release that ends before STAGE,
# or never comes to it, fails the step, since a signal then would land
# wherever the release happened to be.
reaches() {
  local name=$1 pid=$2 stage=$3 tries
  shift 3
  for ((tries = 0; tries < 1200; tries++)); do
    running "$pid" || fail "the release ($name) ended before $stage"
    if "$@"; then
      running "$pid" || fail "the release ($name) ended as it came to $stage"
      return 0
    fi
    sleep 0.05
  done
  fail "the release ($name) did not come to $stage within a minute"
}

# Two at once: the second, once the first holds the folder's lock. The
# first is traced by strace, for the calls with which it puts itself in
# place (-y names each descriptor's path).
calls=fsync,fdatasync,syncfs,sync,rename,renameat,renameat2
RANDOM_REPORT_DIST=$dist setsid strace -qq -y -e signal=none -o "$work/first.trace" -e trace="$calls" "${release[@]}" \
  >"$work/first.log" 2>&1 &
first=$!
reaches "the first of two" "$first" "its lock" locked_by "$first"
if RANDOM_REPORT_DIST=$dist "${release[@]}" >"$work/second.log" 2>&1; then
  fail "a second release into $dist ran beside the first"
fi
running "$first" || fail "the second release into $dist waited for the first to end"
grep -qx "release.py: another release is being made in $dist, by process $holder, which holds $dist/.release.lock" \
  "$work/second.log" || {
  cat "$work/second.log" >&2
  fail "the second release into $dist ends without naming the first"
}
wait "$first" || {
  cat "$work/first.log" >&2
  fail "the first release into $dist failed beside the second"
}
last=$(echo "$dist"/random-report-*/)
last=${last%/}
(cd "$last" && sha256sum --quiet -c SHA256SUMS) || fail "the SHA256SUMS of the first release does not check"
# Put in place as a crash of the machine would have it survive: every
# file and folder flushed, then one rename, then the folder that holds it
# flushed.
python3 "$here/put-in-place.py" "$work/first.trace" "$last" first
echo "release transaction OK: $(cat "$work/second.log")"

# The keyless, URL-less release's page links only what it holds.
python3 "$here/page-links.py" "$last"
grep -qF "RANDOM_REPORT_SIGNING_KEY is not set, so nothing in it is signed" "$last/index.html" ||
  fail "the page of an unsigned release does not say that it is unsigned"
mkdir "$work/broken-page"
cp -al "$last/." "$work/broken-page/"
rm "$work/broken-page/index.html"
sed 's|<a href="SECURITY.md">|<a href="SECURITY.txt">|' "$last/index.html" >"$work/broken-page/index.html"
! python3 "$here/page-links.py" "$work/broken-page" 2>"$work/broken-page.log" ||
  fail "a page that links a missing file passes page-links.py"
grep -q "SECURITY.txt is no file of the release" "$work/broken-page.log" ||
  fail "page-links.py fails a page that links a missing file without naming it"
echo "release transaction OK: a page that links a missing file fails: $(cat "$work/broken-page.log")"

# What the folder holds: the last release, each file's SHA-256.
holds() {
  (cd "$1" && LC_ALL=C find . ! -name .release.lock ! -name . -printf '%y %p\n' -exec sh -c \
    'for file; do [ ! -f "$file" ] || sha256sum "$file"; done' sh {} + | LC_ALL=C sort)
}
holds "$dist" >"$work/last.holds"
export -f holds

# Signers that end the release as they are asked to sign: gpg as it signs
# the apt repository (InRelease, the first signature) or SHA256SUMS (the
# last, just before the release is put in place), minisign as it signs
# SHA256SUMS (before gpg does). Each says that it was asked, then signs.
# stopper STAGE TOOL PATTERN: a folder for PATH whose TOOL does so where
# its words match the case PATTERN.
stopper() {
  mkdir -p "$work/$1"
  cat >"$work/$1/$2" <<EOF
#!/bin/sh
case " \$* " in
$3) : >"$work/signing.reached"; kill -TERM "\$(cat "$work/release.pid")"; sleep 2 ;;
esac
exec $(command -v "$2") "\$@"
EOF
  chmod +x "$work/$1/$2"
}
stopper inrelease gpg '*" --clearsign "*'
stopper minisign minisign '*" -S "*'
stopper sums gpg '*"/SHA256SUMS.asc "*'
key=$(throwaway_key "random-report release transaction check" 1y)
minisign -G -W -p "$work/minisign.pub" -s "$work/minisign.key" </dev/null >/dev/null 2>&1 ||
  fail "minisign could not make a key"

# ended NAME SIGNAL TO WHEN: a release into the folder, ended by SIGNAL sent
# TO its process or its group, WHEN: early, in the builds (as a build tool
# of its runs), in the sources (as it fetches them), or as a signer above
# signs (inrelease, minisign, sums), by that signer, to its process.
# Early is as soon as it has made its scratch folder, which it makes once
# it handles the signals: a signal before then, on a slow start, ends a
# program that has done nothing.
ended() {
  local name=$1 signal=$2 to=$3 when=$4 pid status=0 number log=$work/$1.log environment=() by_signer=false
  case $when in
  inrelease | minisign | sums)
    by_signer=true
    environment=(PATH="$work/$when:$PATH" RANDOM_REPORT_SIGNING_KEY="$key" RANDOM_REPORT_MINISIGN_KEY="$work/minisign.key")
    rm -f "$work/signing.reached"
    ;;
  esac
  env "${environment[@]}" RANDOM_REPORT_DIST="$dist" setsid "${release[@]}" >"$log" 2>&1 &
  pid=$!
  echo "$pid" >"$work/release.pid"
  case $when in
  early) reaches "$name" "$pid" "its scratch folder" compgen -G "$TMPDIR/release.py.*" >/dev/null ;;
  builds) reaches "$name" "$pid" "a build tool" builds "$pid" ;;
  sources) reaches "$name" "$pid" "the sources" grep -q "the Debian source packages" "$log" ;;
  esac
  if ! $by_signer; then
    if [[ $to == group ]]; then kill "-$signal" -- "-$pid"; else kill "-$signal" "$pid"; fi
  fi
  wait "$pid" || status=$?
  ! $by_signer || [[ -e $work/signing.reached ]] || {
    cat "$log" >&2
    fail "the release ($name) ended without coming to its $when signer"
  }
  number=$(kill -l "$signal")
  ((status == 128 + number)) || {
    cat "$log" >&2
    fail "the release ended by SIG$signal ($name) exits $status, not $((128 + number))"
  }
  grep -qx "release.py: ended by SIG$signal; nothing of it is left" "$log" && ! grep -q Traceback "$log" || {
    cat "$log" >&2
    fail "the release ended by SIG$signal ($name) does not say so in one line"
  }
  eventually 100 session_ended "$pid" || fail "the release ended ($name) left: $(ps -s "$pid" -o pid=,args=)"
  [[ -z $(ls -A "$TMPDIR") ]] || fail "the release ended ($name) left in its temporary folder: $(ls -A "$TMPDIR")"
  holds "$dist" | cmp -s - "$work/last.holds" || {
    holds "$dist" | diff "$work/last.holds" - >&2 || true
    fail "the release ended ($name) did not leave the last release as it was"
  }
  echo "release transaction OK: ended by SIG$signal $when ($name), it leaves the last release, and nothing else"
}
ended early TERM process early
ended "TERM, builds" TERM process builds
ended "INT to the group, builds" INT group builds
ended "HUP, sources" HUP process sources
ended "signing the apt repository" TERM process inrelease
ended "minisign signing SHA256SUMS" TERM process minisign
ended "gpg signing SHA256SUMS" TERM process sums

# A signal can land where Python drops the exception its handler raises (an
# import lock's callback, as it once did early in a release on a busy
# machine); the program it ends must not then go on to succeed, nor fail as
# if no signal had come. lost-signal.py has it land so, every time.
for case in returns exits tool-fails; do
  status=0
  python3 "$here/lost-signal.py" "$case" >"$work/lost-$case.log" 2>&1 || status=$?
  ((status == 143)) && [[ $(cat "$work/lost-$case.log") == "lost-signal.py: ended by SIGTERM; nothing of it is left" ]] || {
    cat "$work/lost-$case.log" >&2
    fail "a program whose SIGTERM is lost where Python drops exceptions, and which then $case, exits $status, not 143 in one line"
  }
done
echo "release transaction OK: a SIGTERM lost where Python drops exceptions still ends the program by it, in one line"

# small NAME KIB [COPY]: a release onto a tmpfs of KIB KiB, mounted in a
# user namespace, which holds a copy of the last release where COPY is
# given; it must fail, saying the disk is full, and leave the disk as it
# was.
small() {
  local name=$1 size=$2 copy=${3-} disk=$work/disk-$1 log=$work/disk-$1.log
  mkdir "$disk"
  unshare --user --map-root-user --mount bash -c '
    mount -t tmpfs -o "size=$2k" tmpfs "$1" || exit 2
    if [[ -n $3 ]]; then cp -a "$3" "$1/" || exit 2; fi
    RANDOM_REPORT_DIST=$1 "$4" HEAD && exit 3
    holds "$1" >"$5"
  ' bash "$disk" "$size" "$copy" "$root/scripts/release.py" "$work/disk-$name.holds" >"$log" 2>&1 || {
    cat "$log" >&2
    fail "the release onto a disk of $size KiB ($name) did not fail as it should"
  }
  grep -qE '^release\.py: cannot write .*: No space left on device$' "$log" && ! grep -q Traceback "$log" || {
    cat "$log" >&2
    fail "the release onto a disk of $size KiB ($name) fails without saying in one line that the disk is full"
  }
  [[ -z $(ls -A "$TMPDIR") ]] || fail "the release onto a full disk ($name) left in its temporary folder: $(ls -A "$TMPDIR")"
  echo "release transaction OK: onto a disk of $size KiB ($name): $(grep '^release\.py: cannot write' "$log")"
}
size=$(du -sk "$last" | cut -f1)
small "too small" $((size / 2))
[[ ! -s $work/disk-too\ small.holds ]] || fail "the release onto a disk too small for it left: $(cat "$work/disk-too small.holds")"
small "room for one" $((size * 3 / 2)) "$last"
cmp -s "$work/last.holds" "$work/disk-room for one.holds" ||
  fail "the release onto a disk with room for one did not leave the last release as it was"
echo "release transaction OK: a release that cannot fit leaves nothing, and the last release as it was"

# A release put in place over the last as a crash of the machine would
# have it survive: every file and folder flushed, then one exchange with
# the last release, then the folder that holds them flushed.
RANDOM_REPORT_DIST=$dist strace -qq -y -o "$work/put-in-place.trace" -e signal=none -e trace="$calls" "${release[@]}" \
  >"$work/traced.log" 2>&1 || {
  cat "$work/traced.log" >&2
  fail "the release traced by strace failed"
}
python3 "$here/put-in-place.py" "$work/put-in-place.trace" "$last" over

# A file system that cannot exchange two folders, as strace makes it
# refuse: the release fails in one line that names it, and leaves the
# last release as it was.
holds "$dist" >"$work/last.holds"
if RANDOM_REPORT_DIST=$dist strace -qq -o /dev/null -e trace=renameat2 -e inject=renameat2:error=EINVAL \
  "${release[@]}" >"$work/no-exchange.log" 2>&1; then
  fail "a release onto a file system that cannot exchange two folders succeeded"
fi
said=$(grep -F "release.py: the file system of $dist, " "$work/no-exchange.log") &&
  [[ $said == *" cannot exchange two folders in one step "* ]] && ! grep -q Traceback "$work/no-exchange.log" || {
  cat "$work/no-exchange.log" >&2
  fail "a release onto a file system that cannot exchange two folders does not say so in one line"
}
holds "$dist" | cmp -s - "$work/last.holds" ||
  fail "a release onto a file system that cannot exchange two folders did not leave the last release as it was"
[[ -z $(ls -A "$TMPDIR") ]] || fail "a release that could not exchange left in its temporary folder: $(ls -A "$TMPDIR")"
echo "release transaction OK: where the file system cannot exchange: $said"
