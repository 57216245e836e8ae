#!/usr/bin/env bash
# Makes a dnf and zypper repository of the RPMs PACKAGE..., signed already,
# in the folder REPOSITORY (made anew), that any static web server can
# serve from its root: each package in packages/, indexed by createrepo_c
# into repodata/, without the sqlite databases, which no rebuild repeats,
# every date in it the commit's (SOURCE_DATE_EPOCH), so that one commit's
# repository is the same bytes but for the signature. repomd.xml is signed
# by each KEY (fingerprints in the user's keyring), as during a change of
# key, into repomd.xml.asc; repomd.xml.key holds every KEY, as zypper
# fetches it, and keys/FINGERPRINT.asc each one alone, for the gpgkey list
# of a .repo file.
#
# usage: SOURCE_DATE_EPOCH=SECONDS rpm-repository.sh REPOSITORY --key KEY [--key KEY]... PACKAGE...
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/repository.sh"
repository_start rpm-repository.sh "--key KEY [--key KEY]..." "$@"
((${#keys[@]})) || fail "no key to sign $repository with: an unsigned repository is not made"
((${#packages[@]})) || fail "no RPM to put in $repository"

rm -rf "$repository"
mkdir -p "$repository/packages" "$repository/keys"
cp "${packages[@]}" "$repository/packages/"
# The packages' own dates are in the index.
touch -d "@$SOURCE_DATE_EPOCH" "$repository"/packages/*
createrepo_c --quiet --no-database --workers 1 --revision "$SOURCE_DATE_EPOCH" --set-timestamp-to-revision \
  --general-compress-type=gz "$repository" || fail "createrepo_c could not index $repository"
find "$repository" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +

gpg --batch --yes --quiet "${signers[@]}" --digest-algo SHA512 --armor --detach-sign \
  --output "$repository/repodata/repomd.xml.asc" "$repository/repodata/repomd.xml" || fail "gpg could not sign repomd.xml"
gpg --batch --armor --export "${keys[@]}" >"$repository/repodata/repomd.xml.key"
for key in "${keys[@]}"; do
  gpg --batch --armor --export "$key" >"$repository/keys/$key.asc"
  [[ -s $repository/keys/$key.asc ]] || fail "gpg could not export the public key $key"
done
