#!/usr/bin/env bash
# Makes the Debian package of a Linux release from its tar.gz, so that both
# ship the same files, laid out as Debian policy has it, owned by root and
# dated SOURCE_DATE_EPOCH, with dpkg-dev's own tools: the control file is
# packaging/debian/control as dpkg-gencontrol writes it, with
# Installed-Size, Depends from dpkg-shlibdeps, the Maintainer that
# RANDOM_REPORT_MAINTAINER names where it is set, and Built-Using, the source
# packages of the static libraries that the program's map shows linked in,
# as Debian policy asks; the copyright is packaging/debian/copyright, and
# the changelog is made from CHANGELOG.md. Writes PACKAGE, the name the
# build's manifest gives it, and its .sha256.
#
# The package ships the build's debian_program (MANIFEST): the tar.gz's own,
# byte for byte, where that is position-independent, and otherwise a
# dynamically linked one, stripped, with its own notices.
#
# usage: SOURCE_DATE_EPOCH=SECONDS debian-package.sh MANIFEST TARBALL PACKAGE
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/lib/maintainer.sh"
source "$here/lib/manifest.sh"
source "$here/lib/package.sh"
package_start debian-package.sh "$@"
version=$(manifest version) linking=$(manifest debian_program linking)
arch=$(manifest platform debian_arch) host=$(manifest platform triplet)
root=$work/package
doc=$root/usr/share/doc/random-report
mkdir -p "$root/DEBIAN" "$root/usr/bin" "$root/usr/share/man/man1" "$doc"

# The tar.gz's files, each where Debian policy puts it.
cp "$release"/bin/* "$root/usr/bin/"
for page in "$release"/share/man/man1/*; do
  gzip -n -9 <"$page" >"$root/usr/share/man/man1/${page##*/}.gz"
done
for file in "$release"/share/doc/random-report/*; do
  case ${file##*/} in
  LICENSE) cp "$here/debian/copyright" "$doc/copyright" ;;
  CHANGELOG.md)
    bash "$here/debian-changelog.sh" "$file" "$version" >"$work/changelog"
    gzip -n -9 <"$work/changelog" >"$doc/changelog.gz"
    ;;
  *) gzip -n -9 <"$file" >"$doc/${file##*/}.gz" ;;
  esac
done

substvars=$work/substvars
if [[ $linking == dynamic ]]; then
  "$(manifest tools strip)" -o "$root/usr/bin/random-report" "$(manifest debian_program file)"
  gzip -n -9 <"$(manifest debian_program notices)" >"$doc/THIRD-PARTY-NOTICES.gz"
  echo "random-report:Linking=The program needs only the C library." >>"$substvars"
  # A cross build's C library is the cross toolchain's, whose shlibs file
  # names the host architecture's libc6 with that architecture, which a
  # package of that architecture names without.
  libraries=()
  [[ ! -d /usr/$host/lib ]] || libraries=("-l/usr/$host/lib")
  mkdir "$work/debian"
  cp "$here/debian/control" "$work/debian/"
  (cd "$work" && DEB_HOST_ARCH=$arch dpkg-shlibdeps -O "${libraries[@]}" -epackage/usr/bin/random-report) |
    sed "s/:$arch\\b//g" >>"$substvars"
else
  install -m 644 "$here/debian/random-report.lintian-overrides" -D "$root/usr/share/lintian/overrides/random-report"
  echo "random-report:Linking=The program is linked statically and needs nothing beside it." >>"$substvars"
  echo "shlibs:Depends=" >>"$substvars"
fi
echo "random-report:Built-Using=$(python3 "$here/components.py" built-using \
  "$(manifest debian_program components)")" >>"$substvars"

chmod -R u=rwX,go=rX "$root"
chmod 755 "$root"/usr/bin/*
# In debhelper's order: the control file, then the md5sums, as dh_md5sums
# writes them.
debian_control "$here/debian/control" >"$work/control"
DEB_HOST_ARCH=$arch dpkg-gencontrol -c"$work/control" -l"$work/changelog" -T"$substvars" -f"$work/files" \
  -P"$root" -prandom-report
(cd "$root" && find . -type f ! -path './DEBIAN/*' -printf '%P\0' | LC_ALL=C sort -z | xargs -0 md5sum >DEBIAN/md5sums)
chmod 644 "$root/DEBIAN/control" "$root/DEBIAN/md5sums"
find "$root" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +

# One compressor thread, so that the CPU count cannot change the bytes.
dpkg-deb --root-owner-group -Zxz --threads-max=1 --build "$root" "$package" >/dev/null
(cd "${package%/*}" && sha256sum "${package##*/}" >"${package##*/}.sha256")
