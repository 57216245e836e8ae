#!/usr/bin/env bash
# Checks the release's RPM repository as a Fedora or openSUSE user meets
# it, with Debian's dnf and zypper, each into an empty root of its own
# (--installroot, --root) inside a fresh root of each SUITE
# (scripts/debian-root.sh), so that this machine is not touched:
# - it makes three trial releases of the x86_64 RPM, of the last commit
#   and of scratch commits on top of it that only raise the version, as a
#   change of key makes them: the first signed by a throwaway key, the
#   second's repository by it and the next key and its package by the
#   first, the third by the next key alone. One HTTP server, which the
#   check starts on the loopback address and ends by its process id,
#   serves each repository under a path of its own, which the release's
#   RANDOM_REPORT_RPM_URL names;
# - in each root (scripts/checks/in-root/rpm-user.sh), dnf and zypper each
#   add the repository from the first release's random-report.repo, as
#   doc/releasing.md tells a user to, install random-report, which runs,
#   upgrade to the second release, then, the user having taken the
#   second's .repo file as the key change's announcement tells them to,
#   to the third, and remove it, leaving none of its files; a user who
#   dropped the first key as the announcement says is refused a
#   repository that it alone signs, and one who skipped the second
#   release is refused the third until they take its .repo file;
# - both must refuse a repository whose repomd.xml has a byte changed, one
#   whose package has a byte changed, one whose package is unsigned, one
#   whose package another key signed, and one signed by a key the user
#   does not hold; each for the reason it is expected for, as their own
#   messages give it;
# - `rpm -K` passes every package of the releases with their keys, and
#   fails the bad ones.
#
# usage: scripts/checks/rpm-repository.sh SUITE...
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/lib.sh"
source "$here/../lib/clone.sh"
root=$(cd "$here/../.." && pwd)
(($#)) || usage "SUITE..."
((EUID == 0)) || fail "needs root, for the scratch Debian roots"
scratch_folder rpm

key=$(throwaway_key "random-report RPM check" 1y)
next_key=$(throwaway_key "random-report RPM check, the next key" 1y)
other_key=$(throwaway_key "random-report RPM check, another key" 1y)
[[ -n $key && -n $next_key && -n $other_key ]] || fail "gpg made no throwaway keys"

repository_server
first=$(trial_release rpm "$root" "$work/first" first "$key")
version=${first##*-}
later_version=$(raised "$root" "$work/later")
later=$(trial_release rpm "$work/later" "$work/second" later "$key" "$next_key")
third_version=$(raised "$work/later" "$work/third")
third=$(trial_release rpm "$work/third" "$work/third-release" third "$next_key")
package=random-report-$later_version-1.x86_64.rpm

# rpm -K, as a user checks a package they downloaded: with the keys its
# release lists, in a scratch database.
rpm_database=$work/rpmdb
mkdir "$rpm_database"
for release in "$first" "$later" "$third"; do
  for file in "$release"/rpm/keys/*.asc; do
    rpmkeys --dbpath "$rpm_database" --import "$file"
  done
done
checked() {
  rpmkeys --dbpath "$rpm_database" --checksig "$1" 2>&1
}
for release in "$first" "$later" "$third"; do
  for file in "$release"/*.rpm "$release"/rpm/packages/*.rpm; do
    [[ $(checked "$file") == *": digests signatures OK" ]] || fail "rpm -K fails ${file#"$work"/}: $(checked "$file")"
  done
done
for release in "$first" "$later"; do
  [[ $(rpm -qp --qf '%{DSAHEADER:pgpsig}%{RSAHEADER:pgpsig}' "$release"/rpm/packages/*.rpm 2>/dev/null) == *"Key ID $(key_id_of "$key")"* ]] ||
    fail "${release##*/}'s package is not signed by the first key"
done
[[ $(rpm -qp --qf '%{DSAHEADER:pgpsig}%{RSAHEADER:pgpsig}' "$third"/rpm/packages/*.rpm 2>/dev/null) == *"Key ID $(key_id_of "$next_key")"* ]] ||
  fail "the third release's package is not signed by the next key"
echo "RPM OK: rpm -K passes the packages of the three releases, signed by the first key, then the first, then the next"

# The bad repositories, each made from the second.
# repository NAME: serves as NAME a copy of the second release's repository.
repository() {
  cp -a "$later/rpm" "$work/$1"
  serve "$1" "$work/$1"
}
# indexed NAME KEY: NAME's metadata made again for its packages, and signed
# by KEY, as the release signs it.
indexed() {
  rm -rf "$work/$1/repodata"
  createrepo_c --quiet --no-database "$work/$1"
  gpg --batch --yes --quiet --local-user "$2" --armor --detach-sign --output "$work/$1/repodata/repomd.xml.asc" \
    "$work/$1/repodata/repomd.xml"
  gpg --batch --armor --export "$key" "$next_key" >"$work/$1/repodata/repomd.xml.key"
}
# Still well-formed, so that it is the signature that refuses it.
repository changed-metadata
sed -i 's|<revision>\([0-9]*\)</revision>|<revision>\11</revision>|' "$work/changed-metadata/repodata/repomd.xml"
cmp -s "$later/rpm/repodata/repomd.xml" "$work/changed-metadata/repodata/repomd.xml" && fail "repomd.xml was not changed"
repository changed-package
flip "$work/changed-package/packages/$package"
indexed changed-package "$key"
repository unsigned-package
rpmsign --delsign "$work/unsigned-package/packages/$package" >/dev/null
indexed unsigned-package "$key"
repository other-key-package
rpmsign --addsign --define "_gpg_name $other_key" --define "__gpg $(command -v gpg)" \
  "$work/other-key-package/packages/$package" </dev/null >/dev/null 2>&1 || fail "rpmsign could not sign with the other key"
indexed other-key-package "$key"
# Signed by a key the user does not hold, which the server offers as its own.
repository other-key
gpg --batch --yes --quiet --local-user "$other_key" --armor --detach-sign \
  --output "$work/other-key/repodata/repomd.xml.asc" "$work/other-key/repodata/repomd.xml"
gpg --batch --armor --export "$other_key" >"$work/other-key/repodata/repomd.xml.key"
# The third repository as the first key, had it leaked, would sign it.
cp -a "$third/rpm" "$work/first-key-alone"
serve first-key-alone "$work/first-key-alone"
gpg --batch --yes --quiet --local-user "$key" --armor --detach-sign \
  --output "$work/first-key-alone/repodata/repomd.xml.asc" "$work/first-key-alone/repodata/repomd.xml"
for bad in changed-package unsigned-package other-key-package; do
  [[ $(checked "$work/$bad/packages/$package") != *": digests signatures OK" ]] ||
    fail "rpm -K passes the package that is $bad"
done
echo "RPM OK: rpm -K fails the changed, the unsigned and the other key's package"

for suite; do
  for tool in dnf zypper; do
    echo "== RPM: $tool in Debian $suite"
    debian_root=$work/root-$suite-$tool
    "$root/scripts/debian-root.sh" make "$suite" "$debian_root"
    mkdir -p "$debian_root"/release/{first,later,third}
    cp "$first/random-report.repo" "$debian_root/release/first/"
    cp "$later/random-report.repo" "$debian_root/release/later/"
    cp "$third/random-report.repo" "$debian_root/release/third/"
    cp "$here/in-root/rpm-user.sh" "$debian_root/release/"
    "$root/scripts/debian-root.sh" enter --share-cache "$debian_root" bash /release/rpm-user.sh "$tool" \
      "$repositories" "$version" "$later_version" "$third_version" "$key" "$next_key" "$other_key" ||
      fail "the RPM check with $tool failed in Debian $suite"
    rm -rf "$debian_root"
  done
done
echo "RPM OK: dnf and zypper installed, upgraded and removed through the repository, and refused six bad ones, on ${*}"
