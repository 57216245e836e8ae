#!/usr/bin/env bash
# Writes the build record of a release file, in deb-buildinfo(5)'s format,
# with Debian's dpkg-genbuildinfo: the source, its version and commit, the
# build and host architectures, the environment that shapes the bytes, the
# exact versions of the Debian packages that own the files the build used,
# and the checksums of the release file and of the program it ships. Writes
# RECORD and RECORD.sha256.
#
# usage: build_record.sh RECORD RELEASE_FILE PROGRAM SOURCE_DIR BUILD_DIR VERSION
#                        HOST ARCH MAINTAINER COMPILER [TOOL...]
#
# PROGRAM is the program as it is shipped, HOST the compiler's target
# triple and ARCH the host's Debian architecture (empty for Windows). The
# files the build used are read from the program's linker map in BUILD_DIR
# (every library and start file linked in), from Ninja's record of the
# headers the program's objects were compiled from, from COMPILER (the
# programs it runs), and the TOOLs (CMake, Ninja, strip, windres, the
# archivers).
set -euo pipefail
# dpkg's messages, read below, in their one untranslated form.
export LC_ALL=C
if (($# < 10)); then
  echo "usage: build_record.sh RECORD RELEASE_FILE PROGRAM SOURCE_DIR BUILD_DIR VERSION HOST ARCH MAINTAINER COMPILER [TOOL...]" >&2
  exit 2
fi
record=$1 release_file=$2 program=$3 source_dir=$4 build_dir=$5 version=$6 host=$7 arch=$8 maintainer=$9 compiler=${10}
shift 10
: "${SOURCE_DATE_EPOCH:?SOURCE_DATE_EPOCH must be set}"

used=("$compiler" "$@")
for tool in cc1plus as ld collect2; do
  used+=("$("$compiler" -print-prog-name="$tool")")
done
# LOAD lines name each object and library the linker read. Paths are read
# whole: a checkout's may hold spaces.
maps=("$build_dir"/random-report*.map)
[[ -f ${maps[0]} ]] || {
  echo "build_record.sh: no linker map of the program in $build_dir" >&2
  exit 1
}
while read -r file; do
  used+=("$file")
done < <(sed -n 's|^LOAD \(/.*\)|\1|p' "${maps[0]}")
for tool; do
  [[ ${tool##*/} == ninja* ]] || continue
  while read -r file; do
    used+=("$file")
  done < <("$tool" -C "$build_dir" -t deps | awk '
    /^[^ ]/ { program = $1 ~ /(random-report|random_report_lib)\.dir\// }
    /^ +\// && program { sub(/^ +/, ""); print }')
done

# The Debian packages that own them, asked of dpkg in one go. On a merged
# /usr a package may have installed a file under /bin or /lib, so each is
# asked for as it is and without /usr.
paths=()
for file in "${used[@]}"; do
  [[ $file == /* ]] || file=$(command -v "$file") || continue
  file=$(realpath -e "$file") || continue
  paths+=("$file" "${file#/usr}")
done
native=$(dpkg --print-architecture)
# "diversion by ..." lines name no owner.
packages=$(printf '%s\n' "${paths[@]}" | LC_ALL=C sort -u | xargs -d '\n' dpkg-query -S 2>/dev/null |
  grep -v '^diversion ' | sed 's/: .*//' | tr ',' '\n' | tr -d ' ' | sed "s/:$native\$//" | LC_ALL=C sort -u || true)
if [[ -z $packages ]]; then
  echo "build_record.sh: no Debian package owns the files this build used" >&2
  exit 1
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/debian" "$scratch/files"
cat >"$scratch/debian/control" <<CONTROL
Source: random-report
Maintainer: $maintainer
Build-Depends: $(paste -sd, <<<"$packages" | sed 's/,/, /g')

Package: random-report
Architecture: any
Description: build record only
CONTROL
cat >"$scratch/debian/changelog" <<CHANGELOG
random-report ($version) unstable; urgency=medium

  * Release $version.

 -- $maintainer  $(date -u -R -d "@$SOURCE_DATE_EPOCH")
CHANGELOG
# A package's program is the one inside it, and dpkg-genbuildinfo names a
# package's architecture itself.
if [[ $release_file == *.deb ]]; then
  program=$scratch/random-report
  dpkg-deb --fsys-tarfile "$release_file" | tar -xO ./usr/bin/random-report >"$program"
  arch=
fi
cp "$release_file" "$program" "$scratch/files/"
for file in "$release_file" "$program"; do
  echo "${file##*/} utils optional"
done >"$scratch/debian/files"

# The sources' own checkout only, not one that merely holds them.
commit=unknown
if [[ $(git -C "$source_dir" rev-parse --show-toplevel 2>/dev/null) -ef $source_dir ]]; then
  commit=$(git -C "$source_dir" rev-parse HEAD)
  [[ -z $(git -C "$source_dir" status --porcelain --untracked-files=no) ]] || commit+=" (with uncommitted changes)"
fi
# Only what shapes the bytes: the archives' dates and the zip's time zone.
(cd "$scratch" && env -i PATH="$PATH" SOURCE_DATE_EPOCH="$SOURCE_DATE_EPOCH" \
  dpkg-genbuildinfo --build=binary -ufiles -O) |
  awk -v commit="$commit" -v host="$host" -v arch="$arch" '
    environment && !/^ / { print " TZ=\"UTC0\""; environment = 0 }
    { print }
    /^Version: / {
      print "X-Commit: " commit
      if (arch != "") print "Architecture: " arch
      print "X-Host: " host
    }
    # dpkg records no TZ; the zip is packed in UTC.
    /^Environment:$/ { environment = 1 }
    END { if (environment) print " TZ=\"UTC0\"" }' >"$record"
(cd "$(dirname "$record")" && sha256sum "${record##*/}" >"${record##*/}.sha256")
