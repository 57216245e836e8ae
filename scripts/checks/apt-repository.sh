#!/usr/bin/env bash
# The apt repository's part of the trial releases in DIR (trial-releases.sh):
#
#   apt-repository.sh prepare DIR        makes the bad repositories, with
#                                        the keys of trial-releases.sh make
#   apt-repository.sh piuparts SUITE DIR piuparts
#
# prepare: the bad repositories that repository-users.sh apt refuses, and
# the third keyring package checked to carry the next key alone, as a user
# compares its fingerprint. piuparts: install, purge and upgrade, in a root
# made from the same cached base as scripts/debian-root.sh's, run as that
# root's tools are (piuparts-in-namespace.py).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/lib.sh"
root=$(cd "$here/../.." && pwd)
repository_check apt piuparts -- "$@"

if [[ $mode == prepare ]]; then
  other_key=$(throwaway_key "random-report apt check, another key" 1y)
  # A key that was valid in 2020 and expired at the end of it, as a user's
  # keyring still has it; the maintainers have since extended it, and sign
  # with it today. apt must refuse what the user's copy says has expired.
  expired_key=$(throwaway_key "random-report apt check, expired" 1y --faked-system-time 20200101T000000)
  [[ -n $other_key && -n $expired_key ]] || fail "gpg made no throwaway keys"
  mkdir "$bad"
  gpg --batch --export "$expired_key" >"$bad/expired-keyring.gpg"
  gpg --batch --passphrase '' --pinentry-mode loopback --quick-set-expire "$expired_key" 1y 2>/dev/null ||
    fail "gpg could not extend the key that expired"

  # served NAME REPOSITORY: serves a copy of REPOSITORY as apt/NAME/.
  served() {
    cp -a "$2" "$bad/$1"
    ln -s "$bad/$1" "$dir/www/apt/$1"
  }
  served changed "$later/apt"
  for index in "$bad"/changed/dists/stable/main/binary-amd64/Packages{,.gz,.xz}; do
    printf 'X' | dd of="$index" bs=1 seek=20 conv=notrunc status=none
  done
  # resigned NAME REPOSITORY KEY: serves as NAME a copy of REPOSITORY signed
  # by KEY alone.
  resigned() {
    local release=$bad/$1/dists/stable/Release
    served "$1" "$2"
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
    tar -xOf - ./usr/share/keyrings/random-report-archive-keyring.gpg >"$bad/third-keyring.gpg"
  [[ $(gpg --batch --with-colons --show-keys "$bad/third-keyring.gpg" | awk -F: '$1 == "pub" { primary = 1; next }
    $1 == "fpr" && primary { print $10; primary = 0 }') == "$next_key" ]] ||
    fail "the third keyring package does not carry the next key alone"
  printf '%s=%q\n' other_key "$other_key" expired_key "$expired_key" >"$bad/keys.env"
  echo "apt OK: four bad repositories made; the third keyring package carries the next key alone"
  exit 0
fi

scratch_folder "apt-$mode-$suite"
# piuparts: the earlier release is the archive's version, to upgrade from.
# It mounts /proc and more in its chroots: in a mount namespace of its own,
# so that they go with it, whatever ends it, and as its root.
gzip -1 <"$("$root/scripts/debian-root.sh" base "$suite")" >"$work/base.tgz"
"$root/scripts/debian-root.sh" as-root "$python" "$here/piuparts-in-namespace.py" -d "$suite" -m http://deb.debian.org/debian -b "$work/base.tgz" \
  --tmpdir "$work" --extra-repo "deb [trusted=yes] $repositories/apt/first/ stable main" \
  "$later/random-report_${later_version}_amd64.deb" >"$work/piuparts.log" 2>&1 || {
  tail -n 40 "$work/piuparts.log" >&2
  fail "piuparts fails random-report $later_version on Debian $suite"
}
grep -q 'PASS: All tests' "$work/piuparts.log" || fail "piuparts did not pass all its tests on Debian $suite"
# Its word that it tested the upgrade from the archive's version too.
grep -q 'PASS: Installation, upgrade and purging tests' "$work/piuparts.log" ||
  fail "piuparts did not test the upgrade from $version on Debian $suite"
echo "apt OK: piuparts passes random-report $later_version on Debian $suite: install, purge, upgrade from $version"
