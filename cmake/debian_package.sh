#!/usr/bin/env bash
# Makes the Debian package of a Linux release from its tar.gz, so that both
# ship the same files and, unless PROGRAM is given, the same program, byte
# for byte: laid out as Debian policy has it, owned by root, dated
# SOURCE_DATE_EPOCH, and built with dpkg-deb. Writes
# OUTPUT_DIR/random-report_VERSION_ARCH.deb and its .sha256.
#
# MAP is the linker's map of the program the package ships: the
# Built-Using field names the source packages of what it shows linked in.
# PROGRAM, where the static program cannot be position-independent, is a
# dynamically linked one to ship instead, stripped with STRIP, with its own
# THIRD-PARTY-NOTICES beside it; the package then depends on the C library
# at the version READELF finds it needs.
#
# usage: SOURCE_DATE_EPOCH=SECONDS debian_package.sh TARBALL OUTPUT_DIR VERSION ARCH MAINTAINER SOURCE_DIR MAP
#                                                    [PROGRAM STRIP READELF]
set -euo pipefail
if (($# != 7 && $# != 10)); then
  echo "usage: SOURCE_DATE_EPOCH=SECONDS debian_package.sh TARBALL OUTPUT_DIR VERSION ARCH MAINTAINER SOURCE_DIR MAP [PROGRAM STRIP READELF]" >&2
  exit 2
fi
tarball=$1 output_dir=$2 version=$3 arch=$4 maintainer=$5 source_dir=$6 map=$7 dynamic=${8-} strip=${9-} readelf=${10-}
: "${SOURCE_DATE_EPOCH:?SOURCE_DATE_EPOCH must be set}"
export LC_ALL=C
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

tar -xzf "$tarball" -C "$work"
release=$(echo "$work"/random-report-*/)
root=$work/package
doc=$root/usr/share/doc/random-report
mkdir -p "$root/DEBIAN" "$root/usr/bin" "$root/usr/share/man/man1" "$doc"

depends=
linking="The program is linked statically and needs nothing beside it."
notices=$release/share/doc/random-report/THIRD-PARTY-NOTICES
if [[ -n $dynamic ]]; then
  notices=$(dirname "$dynamic")/THIRD-PARTY-NOTICES
  "$strip" -o "$root/usr/bin/random-report" "$dynamic"
  # The C library and its dynamic loader, both of package libc6.
  needed=$("$readelf" -dW "$dynamic" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | grep -v -e '^libc\.so\.6$' -e '^ld-linux.*\.so\.[0-9]*$' || true)
  if [[ -n $needed ]]; then
    echo "debian_package.sh: $dynamic needs $(echo $needed), beyond the C library" >&2
    exit 1
  fi
  glibc=$("$readelf" -VW "$dynamic" | grep -o 'GLIBC_[0-9.]*' | sed 's/GLIBC_//' | sort -V | tail -n 1)
  depends="Depends: libc6 (>= $glibc)"
  linking="The program needs only the C library."
else
  cp "$release/bin/random-report" "$root/usr/bin/"
fi
gzip -n -9 <"$release/share/man/man1/random-report.1" >"$root/usr/share/man/man1/random-report.1.gz"
gzip -n -9 <"$release/share/doc/random-report/README.md" >"$doc/README.md.gz"
if [[ -f $notices ]]; then
  gzip -n -9 <"$notices" >"$doc/THIRD-PARTY-NOTICES.gz"
fi
# The source packages of the static libraries linked in, as Debian policy
# asks of a package whose program carries them.
built_using=$(bash "$source_dir/cmake/third_party_notices.sh" --built-using "$map")
bash "$source_dir/cmake/debian_changelog.sh" "$source_dir/CHANGELOG.md" "$version" "$maintainer" |
  gzip -n -9 >"$doc/changelog.gz"

# The machine-readable copyright file, from the LICENSE: its copyright
# line, and its text as the licence's.
license=$source_dir/LICENSE
{
  echo "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"
  echo "Upstream-Name: random-report"
  echo
  echo "Files: *"
  echo "Copyright: $(sed -n 's/^Copyright (c) //p' "$license" | head -n 1)"
  echo "License: Expat"
  echo
  echo "License: Expat"
  # The text after the title and the copyright line, a blank line as " .".
  sed -n '/^Permission/,$p' "$license" | sed 's/^$/./; s/^/ /'
} >"$doc/copyright"

if [[ -z $dynamic ]]; then
  mkdir -p "$root/usr/share/lintian/overrides"
  cat >"$root/usr/share/lintian/overrides/random-report" <<'OVERRIDES'
# A static-pie program is an ET_DYN object without NEEDED entries, which
# lintian takes for a shared library: it is a program that needs no library.
random-report: shared-library-lacks-prerequisites [usr/bin/random-report]
OVERRIDES
fi

chmod -R u=rwX,go=rX "$root"
chmod 755 "$root/usr/bin/random-report"

# As dpkg-gencontrol counts it, from the files alone, whatever filesystem
# they are on: each regular file and symbolic link its size in KiB, rounded
# up, and every other entry, the top folder too, one.
installed_size=$(cd "$root" && find . -path ./DEBIAN -prune -o -printf '%y %s\n' |
  awk '{ size += ($1 == "f" || $1 == "l") ? int(($2 + 1023) / 1024) : 1 } END { print size }')
cat >"$root/DEBIAN/control" <<CONTROL
Package: random-report
Version: $version
Architecture: $arch
Maintainer: $maintainer
Installed-Size: $installed_size
${depends:+$depends
}${built_using:+Built-Using: $built_using
}Section: utils
Priority: optional
Description: draws 100 random numbers and lists those with two different digits
 random-report seeds the C library's pseudo-random generator with the
 current time in whole seconds, draws 100 whole numbers from 0 to 999 and
 writes them on one line under a Polish header. Under a second header it
 then lists, one per line, the drawn numbers written with exactly two
 different digits: 10 to 99 with unequal digits.
 .
 $linking
CONTROL
(cd "$root" && find usr -type f | sort | xargs md5sum >DEBIAN/md5sums)
chmod 644 "$root/DEBIAN/control" "$root/DEBIAN/md5sums"
find "$root" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +

package=random-report_${version}_$arch.deb
# One compressor thread, so that the CPU count cannot change the bytes.
dpkg-deb --root-owner-group -Zxz --threads-max=1 --build "$root" "$output_dir/$package" >/dev/null
(cd "$output_dir" && sha256sum "$package" >"$package.sha256")
