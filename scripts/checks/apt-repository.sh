#!/usr/bin/env bash
# Checks the release's apt repository as a Debian user meets it, in a fresh
# root of each SUITE (scripts/debian-root.sh), so that this machine's own
# apt is not touched:
# - it makes three trial releases of the amd64 package, of the last commit
#   and of scratch commits on top of it that only raise the version, each
#   with RANDOM_REPORT_APT_URL naming an HTTP server that the check starts
#   on the loopback address and ends by its process id, as a change of key
#   makes them: the first signed by a throwaway key, the second by it and
#   the next key, the third by the next key alone, each keyring package
#   carrying the keys that sign its release;
# - in each root it installs the keyring package and random-report.sources
#   as doc/releasing.md tells a user to, then `apt-get update`, which
#   verifies the signature, and `apt-get install random-report`; runs the
#   program and `man -w random-report`; serves the second release, then the
#   third, and `apt-get update` must say nothing amiss and `apt-get
#   upgrade` install each; a repository that the first key alone signs is
#   then refused; and purging leaves none of the packages' files behind;
# - a user whose keyring has the first key alone is refused the third
#   release, apt naming the key it lacks, until they install the third
#   keyring package, whose fingerprint the check compares first;
# - apt must refuse a repository whose Packages have a byte changed, one
#   signed with another key, and one signed with a key that has expired;
# - scripts/release.sh refuses a key that expires within 90 days;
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
soon_key=$(throwaway_key "random-report apt check, expiring soon" 30d)
[[ -n $key && -n $next_key && -n $other_key && -n $expired_key && -n $soon_key ]] || fail "gpg made no throwaway keys"

# The refusal comes before anything is built.
if RANDOM_REPORT_DIST=$work/soon RANDOM_REPORT_SIGNING_KEY=$soon_key "$root/scripts/release.sh" HEAD \
  >"$work/soon.log" 2>&1; then
  fail "release.sh made a release with a key that expires within 90 days"
fi
grep -q "expires on $(date -u -d '+30 days' +%F)" "$work/soon.log" ||
  grep -q "expires on $(date -u -d '+29 days' +%F)" "$work/soon.log" || {
  cat "$work/soon.log" >&2
  fail "release.sh refused the key without naming the day it expires"
}
echo "apt OK: release.sh refuses a key that expires within 90 days, naming the day"
! RANDOM_REPORT_DIST=$work/url RANDOM_REPORT_APT_URL=$'http://127.0.0.1/\nSigned-By: /tmp/key' \
  "$root/scripts/release.sh" HEAD >"$work/url.log" 2>&1 || fail "release.sh took a URL with a line break in it"
grep -q "is not an http or https URL" "$work/url.log" || fail "release.sh refused the URL without saying why"
echo "apt OK: release.sh refuses a URL that would add a line to random-report.sources"

# The server: the folder it serves is a link, moved from one repository to
# the next.
mkdir "$work/www"
ln -s "$work/www/none" "$work/www/served"
# Unbuffered, so that its first line, which names the port, is read at once.
loopback_server "HTTP server" python3 -u -m http.server --bind 127.0.0.1 --directory "$work/www/served" 0
url=http://127.0.0.1:$port/
serve() {
  ln -sfn "$1" "$work/www/served"
}

# trial_release CLONE DIST KEY [NEXT_KEY]: a release of the amd64 package of
# CLONE's HEAD, signed by KEY, and by NEXT_KEY too where it is given.
trial_release() {
  RANDOM_REPORT_DIST=$2 RANDOM_REPORT_RELEASE_PRESETS=release RANDOM_REPORT_MISSING_SOURCES=allow \
    RANDOM_REPORT_SIGNING_KEY=$3 RANDOM_REPORT_NEXT_SIGNING_KEY=${4-} RANDOM_REPORT_APT_URL=$url \
    "$1/scripts/release.sh" HEAD >"$2.log" 2>&1 || {
    cat "$2.log" >&2
    fail "release.sh could not make a trial release of $1"
  }
  local release
  release=$(echo "$2"/random-report-*/)
  echo "${release%/}"
}
# raised FROM CLONE: CLONE, a clone of FROM with a scratch commit on top that
# raises the patch version by one and says so in the changelog; prints the
# new version.
raised() {
  local from=$1 clone=$2 old new
  clone_commit "$from" HEAD "$clone"
  old=$(sed -n 's/^  VERSION \([0-9.]*\)$/\1/p' "$clone/CMakeLists.txt")
  new=${old%.*}.$((${old##*.} + 1))
  sed -i "s/^  VERSION $old\$/  VERSION $new/" "$clone/CMakeLists.txt"
  grep -qx "  VERSION $new" "$clone/CMakeLists.txt" || fail "could not raise the version in CMakeLists.txt"
  awk -v v="$new" -v d="$(date -u +%F)" '!done && /^## \[/ {
      print "## [" v "] - " d "\n\n### Changed\n\n- A trial release, made by the apt check.\n"; done = 1 }
    { print }' "$clone/CHANGELOG.md" >"$clone/CHANGELOG.new" && mv "$clone/CHANGELOG.new" "$clone/CHANGELOG.md"
  git -C "$clone" -c user.name=check -c user.email=check@invalid commit -qam "Trial release $new"
  echo "$new"
}
# The key's change: the first release signed by the key, the later by it
# and the next key, whose keyring package carries both, the third by the
# next key alone, its keyring carrying it alone.
first=$(trial_release "$root" "$work/first" "$key")
version=${first##*-}
later_version=$(raised "$root" "$work/later")
later=$(trial_release "$work/later" "$work/second" "$key" "$next_key")
third_version=$(raised "$work/later" "$work/third")
third=$(trial_release "$work/third" "$work/third-release" "$next_key")

# The bad repositories, each made from the later one.
cp -a "$later/apt" "$work/changed"
for index in "$work"/changed/dists/stable/main/binary-amd64/Packages{,.gz,.xz}; do
  printf 'X' | dd of="$index" bs=1 seek=20 conv=notrunc status=none
done
# resigned NAME REPOSITORY KEY: $work/NAME, a copy of REPOSITORY signed by
# KEY alone.
resigned() {
  local release=$work/$1/dists/stable/Release
  cp -a "$2" "$work/$1"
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
  serve "$first/apt"
  "$root/scripts/debian-root.sh" enter --share-cache "$work/root-$suite" bash -euo pipefail -c '
    version=$1 later_version=$2 third_version=$3 next_key=$4
    export DEBIAN_FRONTEND=noninteractive
    say() { echo "apt OK ($(cat /etc/debian_version)): $*"; }
    fail() { echo "FAIL ($(cat /etc/debian_version)): $*" >&2; exit 1; }
    # The packages this root downloads are kept in a cache of its own: apt
    # takes a package already in its cache by its size alone, and every
    # run of this check makes packages of the same names and sizes, with
    # keys of its own.
    mkdir -p /var/cache/apt/check-archives/partial
    echo "Dir::Cache::Archives \"/var/cache/apt/check-archives/\";" >/etc/apt/apt.conf.d/99check-archives
    apt-get update -q >/dev/null
    # As doc/releasing.md tells a user.
    apt-get install -y -q ./release/random-report-archive-keyring_${version}_all.deb >/dev/null
    cp release/random-report.sources /etc/apt/sources.list.d/
    apt-get update -q 2>&1 | tee /tmp/update.log
    ! grep -Eq "^(W|E):" /tmp/update.log || fail "apt-get update warned"
    apt-get install -y -q random-report >/dev/null
    [[ $(dpkg-query -W -f="\${Version}" random-report) == "$version" ]] || fail "random-report $version is not installed"
    random-report >/tmp/report && grep -q . /tmp/report || fail "random-report did not run"
    man -w random-report >/dev/null || fail "man -w does not find the manual"
    say "installed random-report $version from the repository; it runs, and man finds its manual"

    # forget_lists: apt forgets what it fetched from the repository, and
    # fetches each file anew: every repository here is dated as its commit,
    # so that apt could take one for another that it has seen.
    forget_lists() {
      rm -rf /var/lib/apt/lists/127.0.0.1* /var/lib/apt/lists/partial/127.0.0.1*
    }
    # serve NAME: asks the check to serve the repository NAME from now on;
    # the request appears whole, so that the check never reads half of it.
    serve() {
      forget_lists
      echo "$1" >/release/serve-request.new
      mv /release/serve-request.new /release/serve-request
      while [[ -e /release/serve-request ]]; do sleep 0.2; done
    }
    # upgraded VERSION KEYRING: apt-get update says nothing amiss, and
    # apt-get upgrade installs VERSION, which runs, and the keyring package
    # of VERSION, which installs KEYRING.
    upgraded() {
      apt-get update -q >/tmp/update.log 2>&1 || { cat /tmp/update.log >&2; fail "apt-get update failed"; }
      ! grep -Eq "^(W|E):" /tmp/update.log || { cat /tmp/update.log >&2; fail "apt-get update warned"; }
      apt-get upgrade -y -q >/dev/null
      [[ $(dpkg-query -W -f="\${Version}" random-report) == "$1" ]] || fail "apt-get upgrade did not install $1"
      random-report >/dev/null || fail "random-report $1 did not run"
      [[ $(dpkg-query -W -f="\${Version}" random-report-archive-keyring) == "$1" ]] ||
        fail "apt-get upgrade did not install the keyring package $1"
      cmp /usr/share/keyrings/random-report-archive-keyring.gpg "/release/$2" || fail "the keyring is not $2"
    }
    # The key changes: signed by both keys, then by the next alone.
    serve later
    upgraded "$later_version" keyring-of-both.gpg
    say "random-report $later_version, signed by both keys, installed with no warning, and with it the keyring of both"
    serve third
    upgraded "$third_version" keyring-of-the-next.gpg
    say "random-report $third_version, signed by the next key alone, installed with no warning"
    # The first key dropped: what it alone signs is refused.
    serve first-key-alone
    if apt-get update -q >/tmp/leaked.log 2>&1 && ! grep -Eq "^(W|E):" /tmp/leaked.log; then
      cat /tmp/leaked.log >&2
      fail "apt took the repository that the dropped key alone signs"
    fi
    say "a repository that the dropped key alone signs is refused: $(grep -E "^(E|W):" /tmp/leaked.log | head -n 1)"
    serve third
    apt-get update -q >/dev/null 2>&1

    files=$(dpkg -L random-report random-report-archive-keyring | sort -u)
    apt-get purge -y -q random-report random-report-archive-keyring >/dev/null
    left=$(while read -r file; do [[ -f $file || -L $file ]] && echo "$file"; done <<<"$files" || true)
    [[ -z $left ]] || fail "purging left $left"
    [[ -z $(dpkg-query -W -f="\${Status}\n" random-report random-report-archive-keyring 2>/dev/null | grep -v "not-installed") ]] ||
      fail "dpkg still knows the packages after the purge"
    say "purging leaves none of the packages'\'' files"

    # A user who skipped the release signed by both keys: their keyring has
    # the first key alone. apt refuses the third, naming the key it lacks,
    # until they install its keyring package, as doc/releasing.md says.
    # Their lists are not this root'\''s, which apt took from the third.
    forget_lists
    apt-get install -y -q ./release/random-report-archive-keyring_${version}_all.deb >/dev/null
    cp release/random-report.sources /etc/apt/sources.list.d/
    apt-get update -q >/tmp/skipped.log 2>&1 || true
    grep -Eq "$next_key|${next_key: -16}" /tmp/skipped.log || {
      cat /tmp/skipped.log >&2
      fail "apt-get update does not name the key that the keyring lacks"
    }
    ! apt-get install -y -q random-report >>/tmp/skipped.log 2>&1 || fail "apt installed random-report without the next key"
    say "a keyring of the first key alone is refused the next key'\''s release: $(grep -E "$next_key|${next_key: -16}" /tmp/skipped.log | head -n 1)"
    apt-get install -y -q ./release/random-report-archive-keyring_${third_version}_all.deb >/dev/null
    forget_lists
    apt-get update -q >/tmp/update.log 2>&1 || { cat /tmp/update.log >&2; fail "apt-get update failed after the keyring package"; }
    ! grep -Eq "^(W|E):" /tmp/update.log || { cat /tmp/update.log >&2; fail "apt-get update warned after the keyring package"; }
    apt-get install -y -q random-report >/dev/null
    [[ $(dpkg-query -W -f="\${Version}" random-report) == "$third_version" ]] || fail "random-report $third_version is not installed"
    say "installing the next keyring package mends it: random-report $third_version installed"
    apt-get purge -y -q random-report random-report-archive-keyring >/dev/null
    rm -f /etc/apt/sources.list.d/random-report.sources

    for bad in changed other-key expired; do
      serve "$bad"
      keyring=/usr/share/keyrings/random-report-archive-keyring.gpg
      if [[ $bad == expired ]]; then
        cp release/expired-keyring.gpg "$keyring"
      else
        apt-get install -y -q ./release/random-report-archive-keyring_${version}_all.deb >/dev/null
      fi
      cp release/random-report.sources /etc/apt/sources.list.d/
      if apt-get update -q >/tmp/bad.log 2>&1 && apt-get install -y -q random-report >>/tmp/bad.log 2>&1; then
        cat /tmp/bad.log >&2
        fail "apt installed random-report from the repository that is $bad"
      fi
      say "apt refuses the repository that is $bad: $(grep -E "^(E|W):" /tmp/bad.log | head -n 1)"
      rm -f /etc/apt/sources.list.d/random-report.sources "$keyring"
      apt-get purge -y -q random-report-archive-keyring >/dev/null 2>&1 || true
    done
  ' apt-check "$version" "$later_version" "$third_version" "$next_key" &
  inside=$!
  # What the root asks to be served, in turn.
  while kill -0 "$inside" 2>/dev/null; do
    if [[ -e $work/root-$suite/release/serve-request ]]; then
      request=$(cat "$work/root-$suite/release/serve-request")
      case $request in
      later) serve "$later/apt" ;;
      third) serve "$third/apt" ;;
      changed | other-key | expired | first-key-alone) serve "$work/$request" ;;
      *)
        kill "$inside"
        fail "the root asked for a repository the check has not made: '$request'"
        ;;
      esac
      rm "$work/root-$suite/release/serve-request"
    fi
    sleep 0.2
  done
  wait "$inside" || fail "the apt check failed in Debian $suite"
  rm -rf "$work/root-$suite"

  # piuparts: the earlier release is the archive's version, to upgrade from.
  serve "$first/apt"
  gzip -1 <"$("$root/scripts/debian-root.sh" base "$suite")" >"$work/base-$suite.tgz"
  piuparts -d "$suite" -m http://deb.debian.org/debian -b "$work/base-$suite.tgz" \
    --tmpdir "$work" --extra-repo "deb [trusted=yes] $url stable main" \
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
