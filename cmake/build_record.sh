#!/usr/bin/env bash
# Writes the build record of a release file, in deb-buildinfo(5)'s format,
# with Debian's dpkg-genbuildinfo: the source, its version and commit, the
# build and host architectures, the environment that shapes the bytes, the
# exact versions of the Debian packages that own the files the build used,
# and the checksums of the release file and of the program it ships. Writes
# RECORD. It has no checksum file of its own: its Build-Date is the wall
# clock's, which no rebuild repeats.
#
# usage: build_record.sh RECORD RELEASE_FILE PROGRAM MAP SOURCE_DIR BUILD_DIR VERSION
#                        HOST ARCH MAINTAINER COMPILER [TOOL...]
#
# PROGRAM is the program as it is shipped, MAP the linker's map of it, HOST
# the compiler's target triple and ARCH the host's Debian architecture
# (empty for Windows). The files the build used are read from MAP (every
# library and start file linked in), from Ninja's record of the headers
# the program's objects were compiled from, from COMPILER (the programs it
# runs), and the TOOLs (CMake, Ninja, strip, windres, the archivers, what
# makes the texts). The environment that shapes the bytes is, beside the
# archives' date and time zone, the build's flags as it was configured
# with them: BUILD_DIR/build-flags.txt.
set -euo pipefail
# dpkg's messages, read below, in their one untranslated form.
export LC_ALL=C
if (($# < 11)); then
  echo "usage: build_record.sh RECORD RELEASE_FILE PROGRAM MAP SOURCE_DIR BUILD_DIR VERSION HOST ARCH MAINTAINER COMPILER [TOOL...]" >&2
  exit 2
fi
record=$1 release_file=$2 program=$3 map=$4 source_dir=$5 build_dir=$6 version=$7 host=$8 arch=$9 maintainer=${10}
compiler=${11}
shift 11
: "${SOURCE_DATE_EPOCH:?SOURCE_DATE_EPOCH must be set}"

used=("$compiler" "$@")
for tool in cc1plus as ld collect2; do
  used+=("$("$compiler" -print-prog-name="$tool")")
done
# LOAD lines name each object and library the linker read. Paths are read
# whole: a checkout's may hold spaces.
[[ -f $map ]] || {
  echo "build_record.sh: no linker map at $map" >&2
  exit 1
}
while read -r file; do
  used+=("$file")
done < <(sed -n 's|^LOAD \(/.*\)|\1|p' "$map")
for tool; do
  [[ ${tool##*/} == ninja* ]] || continue
  while read -r file; do
    used+=("$file")
  done < <("$tool" -C "$build_dir" -t deps | awk '
    /^[^ ]/ { program = $1 ~ /(random-report|random_report_lib)\.dir\// }
    /^ +\// && program { sub(/^ +/, ""); print }')
done

# The Debian packages that own them, every owner of each.
paths=()
for file in "${used[@]}"; do
  [[ $file == /* ]] || file=$(command -v "$file") || continue
  file=$(realpath -e "$file") || continue
  paths+=("$file")
done
source "$(dirname "${BASH_SOURCE[0]}")/dpkg_owners.sh"
packages=$(mapfile -t unique < <(printf '%s\n' "${paths[@]}" | LC_ALL=C sort -u)
  dpkg_owners "${unique[@]}" | cut -f1 | LC_ALL=C sort -u)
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

# The sources' own checkout only, not one that merely holds them; else the
# commit that git archive wrote into a source tarball.
commit=unknown
if [[ $(git -C "$source_dir" rev-parse --show-toplevel 2>/dev/null) -ef $source_dir ]]; then
  commit=$(git -C "$source_dir" rev-parse HEAD)
  [[ -z $(git -C "$source_dir" status --porcelain --untracked-files=no) ]] || commit+=" (with uncommitted changes)"
elif [[ $(head -n 1 "$source_dir/cmake/source-commit.txt" 2>/dev/null) =~ ^([0-9a-f]{40,})\ [0-9]+$ ]]; then
  commit=${BASH_REMATCH[1]}
fi
# What shapes the bytes: the archives' dates, the zip's time zone, and the
# flags the build was configured with.
flags=$build_dir/build-flags.txt
[[ -f $flags ]] || {
  echo "build_record.sh: no $flags" >&2
  exit 1
}
(cd "$scratch" && env -i PATH="$PATH" SOURCE_DATE_EPOCH="$SOURCE_DATE_EPOCH" \
  dpkg-genbuildinfo --build=binary -ufiles -O) |
  awk -v commit="$commit" -v host="$host" -v arch="$arch" -v flags="$flags" '
    function more_environment(line) {
      # dpkg records no TZ; the zip is packed in UTC.
      print " TZ=\"UTC0\""
      while ((getline line < flags) > 0) print " " line
      environment = 0
    }
    environment && !/^ / { more_environment() }
    { print }
    /^Version: / {
      print "X-Commit: " commit
      if (arch != "") print "Architecture: " arch
      print "X-Host: " host
    }
    /^Environment:$/ { environment = 1 }
    END { if (environment) more_environment() }' >"$record"
