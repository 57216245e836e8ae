#!/usr/bin/env bash
# What a Debian user of the apt repository does, run by
# scripts/checks/apt-repository.sh in a fresh root. The check serves each
# of its repositories at once, REPOSITORIES/NAME/: first, later and third,
# the trial releases of VERSION, LATER_VERSION and THIRD_VERSION (the
# first signed by the first key, the later by it and the next key,
# NEXT_KEY, the third by the next key alone), and the bad ones: one whose
# Packages have a byte changed, one signed by OTHER_KEY, one signed by
# EXPIRED_KEY, which the user's copy has as expired, and the third signed by
# the first key, KEY, alone. /release holds the first release's
# random-report.sources and keyring packages, and the keyrings the user
# should end up with.
#
# Each refusal must be for the reason it is expected for, read from apt's
# own status lines, whose words differ between Debian 12's gpgv and Debian
# 13's sqv: a refusal for another reason fails.
#
# usage: apt-user.sh REPOSITORIES VERSION LATER_VERSION THIRD_VERSION KEY NEXT_KEY OTHER_KEY EXPIRED_KEY
set -euo pipefail
repositories=$1 version=$2 later_version=$3 third_version=$4
first_key=$5 next_key=$6 other_key=$7 expired_key=$8
export DEBIAN_FRONTEND=noninteractive
debian=$(cat /etc/debian_version)
say() { echo "apt OK ($debian): $*"; }
fail() {
  echo "FAIL ($debian): $*" >&2
  exit 1
}
keyring=/usr/share/keyrings/random-report-archive-keyring.gpg
sources=/etc/apt/sources.list.d/random-report.sources

# The packages this root downloads are kept in a cache of its own: apt
# takes a package already in its cache by its size alone, and every run of
# this check makes packages of the same names and sizes, with keys of its
# own.
mkdir -p /var/cache/apt/check-archives/partial
echo 'Dir::Cache::Archives "/var/cache/apt/check-archives/";' >/etc/apt/apt.conf.d/99check-archives

# forget_lists: apt forgets what it fetched from the repositories, and
# fetches each file anew: every repository here is dated as its commit, so
# that apt could take one for another that it has seen.
forget_lists() {
  rm -rf /var/lib/apt/lists/127.0.0.1* /var/lib/apt/lists/partial/127.0.0.1*
}
# use NAME: the user's random-report.sources, as the release gives it,
# names the repository NAME.
use() {
  forget_lists
  sed "s|^URIs: .*|URIs: $repositories/$1/|" /release/random-report.sources >"$sources"
}
install_keyring() {
  apt-get install -y -q "/release/random-report-archive-keyring_$1_all.deb" >/dev/null
}
# update_cleanly LOG: apt-get update passes and says nothing amiss.
update_cleanly() {
  apt-get update -q >"$1" 2>&1 || {
    cat "$1" >&2
    fail "apt-get update failed"
  }
  ! grep -Eq "^(W|E):" "$1" || {
    cat "$1" >&2
    fail "apt-get update warned"
  }
}
installed_version() {
  dpkg-query -W -f='${Version}' "$1"
}
# missing_key FINGERPRINT: what apt says of a signature by a key that the
# keyring lacks: gpgv names its key id, sqv its fingerprint.
missing_key() {
  echo "NO_PUBKEY ${1: -16}\b|Missing key $1, which is needed to verify signature"
}
# expired KEY: what apt says of a signature by a key that the keyring has
# as expired.
expired() {
  echo "EXPKEYSIG ${1: -16} |Signing key on $1 is bad: +The primary key is not live +because: Expired on"
}
# refused_for LOG REASON WHAT: apt refused WHAT, and its status lines in
# LOG, each with the lines that go on from it, give REASON, an extended
# regular expression; prints the line that does. Run in a command
# substitution, its caller must exit where it fails.
refused_for() {
  local said
  said=$(awk 'function flush() { if (line != "") print line; line = "" }
    /^(W|E): |^Err:[0-9]+ / { flush(); line = $0; next }
    /^ / && line != "" { line = line " " $0; next }
    { flush() } END { flush() }' "$1" | sed 's/  */ /g')
  grep -Eq -- "$2" <<<"$said" || {
    cat "$1" >&2
    fail "apt refused $3 for another reason than the one expected ($2): $(head -n 1 <<<"$said")"
  }
  grep -Em 1 -- "$2" <<<"$said"
}

apt-get update -q >/dev/null
# As doc/releasing.md tells a user.
install_keyring "$version"
cp /release/random-report.sources "$sources"
grep -qx "URIs: $repositories/first/" "$sources" || fail "the first release's sources do not name its repository"
update_cleanly /tmp/update.log
apt-get install -y -q random-report >/dev/null
[[ $(installed_version random-report) == "$version" ]] || fail "random-report $version is not installed"
random-report >/tmp/report && grep -q . /tmp/report || fail "random-report did not run"
man -w random-report >/dev/null || fail "man -w does not find the manual"
say "installed random-report $version from the repository; it runs, and man finds its manual"

# upgraded VERSION KEYRING: apt-get update says nothing amiss, and apt-get
# upgrade installs VERSION, which runs, and the keyring package of VERSION,
# which installs KEYRING.
upgraded() {
  update_cleanly /tmp/update.log
  apt-get upgrade -y -q >/dev/null
  [[ $(installed_version random-report) == "$1" ]] || fail "apt-get upgrade did not install $1"
  random-report >/dev/null || fail "random-report $1 did not run"
  [[ $(installed_version random-report-archive-keyring) == "$1" ]] ||
    fail "apt-get upgrade did not install the keyring package $1"
  cmp "$keyring" "/release/$2" || fail "the keyring is not $2"
}
# The key changes: signed by both keys, then by the next alone.
use later
upgraded "$later_version" keyring-of-both.gpg
say "random-report $later_version, signed by both keys, installed with no warning, and with it the keyring of both"
use third
upgraded "$third_version" keyring-of-the-next.gpg
say "random-report $third_version, signed by the next key alone, installed with no warning"
# The first key dropped: what it alone signs is refused.
use first-key-alone
if apt-get update -q >/tmp/leaked.log 2>&1 && ! grep -Eq "^(W|E):" /tmp/leaked.log; then
  cat /tmp/leaked.log >&2
  fail "apt took the repository that the dropped key alone signs"
fi
reason=$(refused_for /tmp/leaked.log "$(missing_key "$first_key")" "the repository that the dropped key alone signs") ||
  exit 1
say "a repository that the dropped key alone signs is refused: $reason"
use third
apt-get update -q >/dev/null 2>&1

files=$(dpkg -L random-report random-report-archive-keyring | sort -u)
apt-get purge -y -q random-report random-report-archive-keyring >/dev/null
left=$(while read -r file; do [[ -f $file || -L $file ]] && echo "$file"; done <<<"$files" || true)
[[ -z $left ]] || fail "purging left $left"
[[ -z $(dpkg-query -W -f='${Status}\n' random-report random-report-archive-keyring 2>/dev/null | grep -v "not-installed") ]] ||
  fail "dpkg still knows the packages after the purge"
say "purging leaves none of the packages' files"

# A user who skipped the release signed by both keys: their keyring has the
# first key alone. apt refuses the third, naming the key it lacks, until
# they install its keyring package, as doc/releasing.md says.
install_keyring "$version"
use third
apt-get update -q >/tmp/skipped.log 2>&1 || true
! apt-get install -y -q random-report >>/tmp/skipped.log 2>&1 || fail "apt installed random-report without the next key"
reason=$(refused_for /tmp/skipped.log "$(missing_key "$next_key")" "the next key's release to the old keyring alone") ||
  exit 1
say "a keyring of the first key alone is refused the next key's release: $reason"
install_keyring "$third_version"
forget_lists
update_cleanly /tmp/update.log
apt-get install -y -q random-report >/dev/null
[[ $(installed_version random-report) == "$third_version" ]] || fail "random-report $third_version is not installed"
say "installing the next keyring package mends it: random-report $third_version installed"
apt-get purge -y -q random-report random-report-archive-keyring >/dev/null
rm -f "$sources"

# Each bad repository, and the reason apt must refuse it for.
declare -A reasons=([changed]="Hash Sum mismatch" [other-key]=$(missing_key "$other_key")
  [expired]=$(expired "$expired_key"))
for bad in changed other-key expired; do
  if [[ $bad == expired ]]; then
    # Readable by apt's unprivileged verifier, as apt's packages install a
    # keyring, whatever the umask.
    install -m 644 /release/expired-keyring.gpg "$keyring"
  else
    install_keyring "$version"
  fi
  use "$bad"
  if apt-get update -q >/tmp/bad.log 2>&1 && apt-get install -y -q random-report >>/tmp/bad.log 2>&1; then
    cat /tmp/bad.log >&2
    fail "apt installed random-report from the repository that is $bad"
  fi
  reason=$(refused_for /tmp/bad.log "${reasons[$bad]}" "the repository that is $bad") || exit 1
  say "apt refuses the repository that is $bad: $reason"
  rm -f "$sources" "$keyring"
  apt-get purge -y -q random-report-archive-keyring >/dev/null 2>&1 || true
done
