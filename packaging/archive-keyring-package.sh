#!/usr/bin/env bash
# Makes the package that installs the release key where apt's Signed-By
# finds it, /usr/share/keyrings/random-report-archive-keyring.gpg, and
# verify-release beside it, in /usr/share/random-report-archive-keyring/, with
# dpkg-dev's tools as the program's package is made: the control file is
# packaging/debian/archive-keyring.control as dpkg-gencontrol writes it
# (its Maintainer RANDOM_REPORT_MAINTAINER's, where that is set),
# the copyright packaging/debian/copyright, the changelog made from
# CHANGELOG.md, every file owned by root and dated SOURCE_DATE_EPOCH.
# Writes OUTPUT_DIR/random-report-archive-keyring_VERSION_all.deb and
# prints its path.
#
# usage: SOURCE_DATE_EPOCH=SECONDS archive-keyring-package.sh CHANGELOG.md VERSION KEYRING OUTPUT_DIR
#
# KEYRING is the public key in OpenPGP's binary form (gpg --export).
set -euo pipefail
if (($# != 4)); then
  echo "usage: SOURCE_DATE_EPOCH=SECONDS archive-keyring-package.sh CHANGELOG.md VERSION KEYRING OUTPUT_DIR" >&2
  exit 2
fi
changelog=$1 version=$2 keyring=$3 output_dir=$4
: "${SOURCE_DATE_EPOCH:?SOURCE_DATE_EPOCH must be set}"
export LC_ALL=C
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/lib/maintainer.sh"
name=random-report-archive-keyring
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

root=$work/package
doc=$root/usr/share/doc/$name
mkdir -p "$root/DEBIAN" "$root/usr/share/keyrings" "$root/usr/share/$name" "$doc"
install -m 644 "$keyring" "$root/usr/share/keyrings/$name.gpg"
# What checks a release's downloads, installed from the signed repository
# with the key it checks them with.
install -m 755 "$here/verify-release" "$root/usr/share/$name/verify-release"
install -m 644 "$here/debian/copyright" "$doc/copyright"
bash "$here/debian-changelog.sh" "$changelog" "$version" \
  >"$work/changelog"
gzip -n -9 <"$work/changelog" >"$doc/changelog.gz"
chmod -R u=rwX,go=rX "$root"
debian_control "$here/debian/archive-keyring.control" >"$work/control"
dpkg-gencontrol -c"$work/control" -l"$work/changelog" -f"$work/files" -P"$root" -p"$name"
(cd "$root" && find . -type f ! -path './DEBIAN/*' -printf '%P\0' | LC_ALL=C sort -z | xargs -0 md5sum >DEBIAN/md5sums)
chmod 644 "$root/DEBIAN/control" "$root/DEBIAN/md5sums"
find "$root" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
package=$output_dir/${name}_${version}_all.deb
dpkg-deb --root-owner-group -Zxz --threads-max=1 --build "$root" "$package" >/dev/null
echo "$package"
