#!/usr/bin/env bash
# Checks the release's apt repository as a Debian user meets it, in a fresh
# root of each SUITE (scripts/debian-root.sh), so that this machine's own
# apt is not touched:
# - it makes three trial releases of the amd64 package, of the last commit
#   and of scratch commits on top of it that only raise the version, as a
#   change of key makes them: the first signed by a throwaway key, the
#   second by it and the next key, the third by the next key alone, each
#   keyring package carrying the keys that sign its release. One HTTP
#   server, which the check starts on the loopback address and ends by its
#   process id, serves every repository at once, each under a path of its
#   own, which the release's RANDOM_REPORT_APT_URL names;
# - in each root (scripts/checks/in-root/apt-user.sh) it installs the
#   keyring package and random-report.sources as doc/releasing.md tells a
#   user to, then `apt-get update`, which verifies the signature, and
#   `apt-get install random-report`; runs the program and `man -w
#   random-report`; turns to the second release, then the third, and
#   `apt-get update` must say nothing amiss and `apt-get upgrade` install
#   each; a repository that the first key alone signs is then refused; and
#   purging leaves none of the packages' files behind;
# - a user whose keyring has the first key alone is refused the third
#   release, apt naming the key it lacks, until they install the third
#   keyring package, whose fingerprint the check compares first;
# - apt must refuse a repository whose Packages have a byte changed, one
#   signed with another key, and one signed with a key that has expired;
#   each refusal, and those above, for the reason it is expected for, as
#   apt's status lines give it on each suite (in-root/apt-user.sh);
# - piuparts installs and purges the later amd64 package, and upgrades to
#   it from the earlier one in the repository, in a root that it makes
#   from the same cached base as scripts/debian-root.sh.
#
# usage: scripts/checks/apt-repository.sh SUITE...
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/lib.sh"
source "$here/../lib/clone.sh"
root=$(cd "$here/../.." && pwd)
(($#)) || usage "SUITE..."
((EUID == 0)) || fail "needs root, for the scratch Debian roots"
scratch_folder apt

key=$(throwaway_key "random-report apt check" 1y)
# The key that replaces it: a release signed by both, then one by it alone.
next_key=$(throwaway_key "random-report apt check, the next key" 1y)
other_key=$(throwaway_key "random-report apt check, another key" 1y)
# A key that was valid in 2020 and expired at the end of it, as a user's
# keyring still has it; the maintainers have since extended it, and sign
# with it today. apt must refuse what the user's copy says has expired.
expired_key=$(throwaway_key "random-report apt check, expired" 1y --faked-system-time 20200101T000000)
gpg --batch --export "$expired_key" >"$work/expired-keyring.gpg"
gpg --batch --passphrase '' --pinentry-mode loopback --quick-set-expire "$expired_key" 1y 2>/dev/null ||
  fail "gpg could not extend the key that expired"
[[ -n $key && -n $next_key && -n $other_key && -n $expired_key ]] || fail "gpg made no throwaway keys"

repository_server
# The key's change: the first release signed by the key, the later by it
# and the next key, whose keyring package carries both, the third by the
# next key alone, its keyring carrying it alone.
first=$(trial_release apt "$root" "$work/first" first "$key")
version=${first##*-}
# Made without RANDOM_REPORT_RPM_URL, it has no .repo file, naming no
# placeholder, and says so.
[[ ! -e $first/random-report.repo ]] || fail "a release made without RANDOM_REPORT_RPM_URL has a random-report.repo"
grep -q "RANDOM_REPORT_RPM_URL is not set: no random-report.repo" "$work/first.log" ||
  fail "a release made without RANDOM_REPORT_RPM_URL does not say that it has no random-report.repo"
later_version=$(raised "$root" "$work/later")
later=$(trial_release apt "$work/later" "$work/second" later "$key" "$next_key")
third_version=$(raised "$work/later" "$work/third")
third=$(trial_release apt "$work/third" "$work/third-release" third "$next_key")

# The bad repositories, each made from the later one.
cp -a "$later/apt" "$work/changed"
serve changed "$work/changed"
for index in "$work"/changed/dists/stable/main/binary-amd64/Packages{,.gz,.xz}; do
  printf 'X' | dd of="$index" bs=1 seek=20 conv=notrunc status=none
done
# resigned NAME REPOSITORY KEY: serves as NAME a copy of REPOSITORY signed
# by KEY alone.
resigned() {
  local release=$work/$1/dists/stable/Release
  cp -a "$2" "$work/$1"
  serve "$1" "$work/$1"
  gpg --batch --yes --quiet --local-user "$3" --clearsign --output "${release%/*}/InRelease" "$release"
  gpg --batch --yes --quiet --local-user "$3" --armor --detach-sign --output "$release.gpg" "$release"
}
resigned other-key "$later/apt" "$other_key"
resigned expired "$later/apt" "$expired_key"
# The third repository as the first key, had it leaked, would sign it.
resigned first-key-alone "$third/apt" "$key"

# The user's view of the third keyring package: its key's fingerprint,
# compared with the one the release names, before it is installed.
dpkg-deb --fsys-tarfile "$third/random-report-archive-keyring_${third_version}_all.deb" |
  tar -xOf - ./usr/share/keyrings/random-report-archive-keyring.gpg >"$work/third-keyring.gpg"
[[ $(gpg --batch --with-colons --show-keys "$work/third-keyring.gpg" | awk -F: '$1 == "pub" { primary = 1; next }
  $1 == "fpr" && primary { print $10; primary = 0 }') == "$next_key" ]] ||
  fail "the third keyring package does not carry the next key alone"

for suite; do
  echo "== apt: Debian $suite"
  "$root/scripts/debian-root.sh" make "$suite" "$work/root-$suite"
  mkdir "$work/root-$suite/release"
  cp "$first/random-report.sources" "$first/random-report-archive-keyring_${version}_all.deb" \
    "$third/random-report-archive-keyring_${third_version}_all.deb" "$work/root-$suite/release/"
  cp "$work/expired-keyring.gpg" "$work/root-$suite/release/"
  cp "$later/random-report-archive-keyring.gpg" "$work/root-$suite/release/keyring-of-both.gpg"
  cp "$third/random-report-archive-keyring.gpg" "$work/root-$suite/release/keyring-of-the-next.gpg"
  cp "$here/in-root/apt-user.sh" "$work/root-$suite/release/"
  "$root/scripts/debian-root.sh" enter --share-cache "$work/root-$suite" bash /release/apt-user.sh \
    "$repositories" "$version" "$later_version" "$third_version" "$key" "$next_key" "$other_key" "$expired_key" ||
    fail "the apt check failed in Debian $suite"
  rm -rf "$work/root-$suite"

  # piuparts: the earlier release is the archive's version, to upgrade from.
  # It mounts /proc and more in its chroots: in a mount namespace of its
  # own, so that they go with it, whatever ends it.
  gzip -1 <"$("$root/scripts/debian-root.sh" base "$suite")" >"$work/base-$suite.tgz"
  unshare --mount --propagation private piuparts -d "$suite" -m http://deb.debian.org/debian -b "$work/base-$suite.tgz" \
    --tmpdir "$work" --extra-repo "deb [trusted=yes] $repositories/first/ stable main" \
    "$later/random-report_${later_version}_amd64.deb" >"$work/piuparts.log" 2>&1 || {
    tail -n 40 "$work/piuparts.log" >&2
    fail "piuparts fails random-report $later_version on Debian $suite"
  }
  grep -q 'PASS: All tests' "$work/piuparts.log" || fail "piuparts did not pass all its tests on Debian $suite"
  # Its word that it tested the upgrade from the archive's version too.
  grep -q 'PASS: Installation, upgrade and purging tests' "$work/piuparts.log" ||
    fail "piuparts did not test the upgrade from $version on Debian $suite"
  echo "apt OK: piuparts passes random-report $later_version on Debian $suite: install, purge, upgrade from $version"
  rm -f "$work/base-$suite.tgz"
done
echo "apt OK: installed, upgraded and purged through the repository, and refused three bad ones, on ${*}"
