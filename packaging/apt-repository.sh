#!/usr/bin/env bash
# Makes an apt repository of the Debian packages PACKAGE..., in the folder
# REPOSITORY (made anew), that any static web server can serve from its root: one
# suite, stable, component main, each package in pool/main/ and listed for
# its architecture (one of architecture all, for every one), indexed and
# described by apt-ftparchive. The Release file is dated SOURCE_DATE_EPOCH
# and has no Valid-Until, so that one commit's repository is the same
# bytes but for the signatures. With KEYs (fingerprints in the user's
# keyring), Release is signed into InRelease and Release.gpg, by each of
# them, as during a change of key; without one the repository is unsigned,
# and apt refuses it unless told to trust it.
#
# usage: SOURCE_DATE_EPOCH=SECONDS apt-repository.sh REPOSITORY [--key KEY]... PACKAGE...
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/repository.sh"
repository_start apt-repository.sh "[--key KEY]..." "$@"

rm -rf "$repository"
((${#packages[@]})) || fail "no Debian package to put in $repository"
architectures=()
for package in "${packages[@]}"; do
  name=$(dpkg-deb -f "$package" Package)
  folder=pool/main/${name:0:1}/$name
  mkdir -p "$repository/$folder"
  cp "$package" "$repository/$folder/"
  architecture=$(dpkg-deb -f "$package" Architecture)
  [[ $architecture == all ]] || architectures+=("$architecture")
done
((${#architectures[@]})) || fail "no package of an architecture other than all among ${packages[*]}"
mapfile -t architectures < <(printf '%s\n' "${architectures[@]}" | sort -u)

cd "$repository"
# Each package's folder on its own, in name order, so that the index's
# order is not the filesystem's.
mapfile -t folders < <(find pool -mindepth 3 -maxdepth 3 -type d | sort)
for architecture in "${architectures[@]}"; do
  index=dists/stable/main/binary-$architecture
  mkdir -p "$index"
  for folder in "${folders[@]}"; do
    apt-ftparchive --arch "$architecture" packages "$folder"
  done >"$index/Packages"
  gzip -n -9 <"$index/Packages" >"$index/Packages.gz"
  xz -9 --threads=1 <"$index/Packages" >"$index/Packages.xz"
  printf 'Archive: stable\nComponent: main\nOrigin: random-report\nLabel: random-report\nArchitecture: %s\n' \
    "$architecture" >"$index/Release"
done
apt-ftparchive \
  -o APT::FTPArchive::Release::Origin=random-report \
  -o APT::FTPArchive::Release::Label=random-report \
  -o APT::FTPArchive::Release::Suite=stable \
  -o APT::FTPArchive::Release::Codename=stable \
  -o "APT::FTPArchive::Release::Architectures=${architectures[*]}" \
  -o APT::FTPArchive::Release::Components=main \
  -o "APT::FTPArchive::Release::Description=random-report, from its maintainers' releases" \
  -o "APT::FTPArchive::Release::Date=$(date -u -R -d "@$SOURCE_DATE_EPOCH")" \
  release dists/stable >"$repository/Release.new"
mv "$repository/Release.new" dists/stable/Release
find . -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +

if ((${#signers[@]})); then
  gpg --batch --yes --quiet "${signers[@]}" --digest-algo SHA512 --clearsign \
    --output dists/stable/InRelease dists/stable/Release || fail "gpg could not sign Release"
  gpg --batch --yes --quiet "${signers[@]}" --digest-algo SHA512 --armor --detach-sign \
    --output dists/stable/Release.gpg dists/stable/Release || fail "gpg could not sign Release"
fi
