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
holds_lock() {
  [[ $(cat "$dist/.release.lock" 2>/dev/null) == "$1" ]]
}
# builds PID: a build tool of the release in the session PID runs.
builds() {
  ps -s "$1" -o comm= | grep -qE '^(ninja|cc1plus|cpack|ld)$'
}
session_ended() {
  [[ -z $(ps -s "$1" -o pid= 2>/dev/null) ]]
}

# Two at once: the second, once the first holds the folder's lock.
RANDOM_REPORT_DIST=$dist setsid "${release[@]}" >"$work/first.log" 2>&1 &
first=$!
eventually 1200 holds_lock "$first" || true
if RANDOM_REPORT_DIST=$dist "${release[@]}" >"$work/second.log" 2>&1; then
  fail "a second release into $dist ran beside the first"
fi
kill -0 "$first" 2>/dev/null || fail "the second release into $dist waited for the first to end"
grep -qx "release.py: another release is being made in $dist, by process $first, which holds $dist/.release.lock" \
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

# A gpg that ends the release as it is asked to sign, and then signs.
mkdir "$work/signing"
cat >"$work/signing/gpg" <<EOF
#!/bin/sh
case " \$* " in
*" --clearsign "*) kill -TERM "\$(cat "$work/release.pid")"; sleep 2 ;;
esac
exec $(command -v gpg) "\$@"
EOF
chmod +x "$work/signing/gpg"
key=$(throwaway_key "random-report release transaction check" 1y)

# ended NAME SIGNAL TO WHEN: a release into the folder, ended by SIGNAL sent
# TO its process or its group, WHEN: early, in the builds (as a build tool
# of its runs), in the sources (as it fetches them) or in the signing (by
# the gpg above, to its process). Early is as soon as it has made its
# scratch folder, which it makes once it handles the signals: a signal
# before then, on a slow start, ends a program that has done nothing.
ended() {
  local name=$1 signal=$2 to=$3 when=$4 pid status=0 number log=$work/$1.log environment=()
  [[ $when != signing ]] || environment=(PATH="$work/signing:$PATH" RANDOM_REPORT_SIGNING_KEY="$key")
  env "${environment[@]}" RANDOM_REPORT_DIST="$dist" setsid "${release[@]}" >"$log" 2>&1 &
  pid=$!
  echo "$pid" >"$work/release.pid"
  case $when in
  early) eventually 1200 compgen -G "$TMPDIR/release.py.*" >/dev/null || true ;;
  builds) eventually 1200 builds "$pid" || fail "no build tool of the release ($name) ran" ;;
  sources) eventually 1200 grep -q "the Debian source packages" "$log" || true ;;
  esac
  if [[ $when != signing ]]; then
    if [[ $to == group ]]; then kill "-$signal" -- "-$pid"; else kill "-$signal" "$pid"; fi
  fi
  wait "$pid" || status=$?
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
ended signing TERM process signing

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
