#!/usr/bin/env bash
# Prepares the check of the release's RPM repository in the trial releases
# in DIR (trial-releases.sh): `rpm -K` passes every package of the
# releases with their keys, then the bad repositories that
# repository-users.sh dnf and zypper refuse are made, and `rpm -K` fails
# their bad packages.
#
#   rpm-repository.sh prepare DIR      makes the bad repositories, with the
#                                      keys of trial-releases.sh make
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/lib.sh"
repository_check rpm -- "$@"
package=random-report-$later_version-1.x86_64.rpm

other_key=$(throwaway_key "random-report RPM check, another key" 1y)
[[ -n $other_key ]] || fail "gpg made no throwaway key"
mkdir "$bad"
printf '%s=%q\n' other_key "$other_key" >"$bad/keys.env"
# rpm -K, as a user checks a package they downloaded: with the keys its
# release lists, in a scratch database.
rpm_database=$bad/rpmdb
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
    [[ $(checked "$file") == *": digests signatures OK" ]] || fail "rpm -K fails ${file#"$dir"/}: $(checked "$file")"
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
# repository NAME: serves a copy of the second release's repository as
# rpm/NAME/.
repository() {
  cp -a "$later/rpm" "$bad/$1"
  ln -s "$bad/$1" "$dir/www/rpm/$1"
}
# indexed NAME KEY: NAME's metadata made again for its packages, and signed
# by KEY, as the release signs it.
indexed() {
  rm -rf "$bad/$1/repodata"
  createrepo_c --quiet --no-database "$bad/$1"
  gpg --batch --yes --quiet --local-user "$2" --armor --detach-sign --output "$bad/$1/repodata/repomd.xml.asc" \
    "$bad/$1/repodata/repomd.xml"
  gpg --batch --armor --export "$key" "$next_key" >"$bad/$1/repodata/repomd.xml.key"
}
# Still well-formed, so that it is the signature that refuses it.
repository changed-metadata
sed -i 's|<revision>\([0-9]*\)</revision>|<revision>\11</revision>|' "$bad/changed-metadata/repodata/repomd.xml"
cmp -s "$later/rpm/repodata/repomd.xml" "$bad/changed-metadata/repodata/repomd.xml" && fail "repomd.xml was not changed"
repository changed-package
flip "$bad/changed-package/packages/$package"
indexed changed-package "$key"
repository unsigned-package
rpmsign --delsign "$bad/unsigned-package/packages/$package" >/dev/null
indexed unsigned-package "$key"
repository other-key-package
rpmsign --addsign --define "_gpg_name $other_key" --define "__gpg $(command -v gpg)" \
  "$bad/other-key-package/packages/$package" </dev/null >/dev/null 2>&1 || fail "rpmsign could not sign with the other key"
indexed other-key-package "$key"
# Signed by a key the user does not hold, which the server offers as its own.
repository other-key
gpg --batch --yes --quiet --local-user "$other_key" --armor --detach-sign \
  --output "$bad/other-key/repodata/repomd.xml.asc" "$bad/other-key/repodata/repomd.xml"
gpg --batch --armor --export "$other_key" >"$bad/other-key/repodata/repomd.xml.key"
# The third repository as the first key, had it leaked, would sign it.
cp -a "$third/rpm" "$bad/first-key-alone"
ln -s "$bad/first-key-alone" "$dir/www/rpm/first-key-alone"
gpg --batch --yes --quiet --local-user "$key" --armor --detach-sign \
  --output "$bad/first-key-alone/repodata/repomd.xml.asc" "$bad/first-key-alone/repodata/repomd.xml"
for case in changed-package unsigned-package other-key-package; do
  [[ $(checked "$bad/$case/packages/$package") != *": digests signatures OK" ]] ||
    fail "rpm -K passes the package that is $case"
done
echo "RPM OK: rpm -K fails the changed, the unsigned and the other key's package"

rm -rf "$rpm_database"
