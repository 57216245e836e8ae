#!/usr/bin/env bash
# Writes RECORD, the build record of a release file, in deb-buildinfo(5)'s
# format, with Debian's dpkg-genbuildinfo: the source,
# its version and commit, the build and host architectures, the
# environment that shapes the bytes, the exact versions of the Debian
# packages that own the files the build used, and the checksums of the
# release file and of the program it ships. It has no checksum file of its
# own: its Build-Date is the wall clock's, which no rebuild repeats.
#
# usage: SOURCE_DATE_EPOCH=SECONDS build-record.sh MANIFEST KIND RELEASE_FILE PROGRAM RECORD
#
# MANIFEST is the build's (build-manifest.json), KIND the release file's
# kind as it lists it (archive, debian-package, rpm-package), PROGRAM the program as the
# archives ship it. The files the build used are read from the linker's
# map of the program the release file ships (every library and start file
# linked in), from Ninja's record of the headers the program's objects
# were compiled from, from the compiler (the programs it runs), and from
# the build's other tools (CMake, Ninja, strip, windres, the archivers,
# what makes the texts). The environment that shapes the bytes is, beside
# the archives' date and time zone, the build's flags as it was configured
# with them, and the packages' maintainer where RANDOM_REPORT_MAINTAINER
# names one.
set -euo pipefail
# dpkg's messages, read below, in their one untranslated form.
export LC_ALL=C
if (($# != 5)); then
  echo "usage: SOURCE_DATE_EPOCH=SECONDS build-record.sh MANIFEST KIND RELEASE_FILE PROGRAM RECORD" >&2
  exit 2
fi
manifest=$1 kind=$2 release_file=$3 program=$4 record=$5
: "${SOURCE_DATE_EPOCH:?SOURCE_DATE_EPOCH must be set}"
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/lib/maintainer.sh"
source "$here/lib/manifest.sh"
build_dir=$(manifest build_dir)
arch=$(manifest platform debian_arch)
map=$(manifest program map)
[[ $kind != debian-package ]] || map=$(manifest debian_program map)

mapfile -t used < <(manifest build_tools)
# An RPM's packer too.
[[ $kind != rpm-package ]] || used+=("$(manifest tools rpmbuild)" "$(manifest tools rpm2cpio)")
compiler=${used[0]}
for tool in cc1plus as ld collect2; do
  used+=("$("$compiler" -print-prog-name="$tool")")
done
# LOAD lines name each object and library the linker read. Paths are read
# whole: a checkout's may hold spaces.
[[ -f $map ]] || {
  echo "build-record.sh: no linker map at $map" >&2
  exit 1
}
while read -r file; do
  used+=("$file")
done < <(sed -n 's|^LOAD \(/.*\)|\1|p' "$map")
for tool in "${used[@]}"; do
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
packages=$(mapfile -t unique < <(printf '%s\n' "${paths[@]}" | LC_ALL=C sort -u)
  python3 "$here/release_kit.py" owners "${unique[@]}" | cut -f1 | LC_ALL=C sort -u)
if [[ -z $packages ]]; then
  echo "build-record.sh: no Debian package owns the files this build used" >&2
  exit 1
fi

# The package's own control file and changelog, the packages the build
# used as its source's Build-Depends.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/debian" "$scratch/files"
awk -v depends="Build-Depends: $(paste -sd, <<<"$packages" | sed 's/,/, /g')" '
  !done && /^$/ { print depends; done = 1 } { print }' <(debian_control "$here/debian/control") >"$scratch/debian/control"
bash "$here/debian-changelog.sh" "$(manifest source_dir)/CHANGELOG.md" "$(manifest version)" \
  >"$scratch/debian/changelog"
# A package's program is the one inside it, and dpkg-genbuildinfo names a
# package's architecture itself.
if [[ $kind == debian-package ]]; then
  program=$scratch/random-report
  dpkg-deb --fsys-tarfile "$release_file" | tar -xO ./usr/bin/random-report >"$program"
  arch=
elif [[ $kind == rpm-package ]]; then
  program=$scratch/random-report
  python3 "$here/release_kit.py" rpm-member "$release_file" ./usr/bin/random-report "$(manifest tools rpm2cpio)" >"$program"
fi
cp "$release_file" "$program" "$scratch/files/"
for file in "$release_file" "$program"; do
  echo "${file##*/} utils optional"
done >"$scratch/debian/files"

commit=$("$(manifest tools cmake)" -DSOURCE_DIR="$(manifest source_dir)" -P "$here/source-commit.cmake" | head -n 1)
# What shapes the bytes: the archives' dates, the zip's time zone, and the
# flags the build was configured with.
(cd "$scratch" && env -i PATH="$PATH" SOURCE_DATE_EPOCH="$SOURCE_DATE_EPOCH" \
  dpkg-genbuildinfo --build=binary -ufiles -O) |
  flags=$(manifest build_flags) awk -v commit="$commit" -v host="$(manifest platform triplet)" -v arch="$arch" '
    function more_environment(count, i, lines) {
      # dpkg records no TZ; the zip is packed in UTC.
      print " TZ=\"UTC0\""
      count = split(ENVIRON["flags"], lines, "\n")
      for (i = 1; i <= count; i++) print " " lines[i]
      # The packages name the maintainer that this setting gives.
      if (ENVIRON["RANDOM_REPORT_MAINTAINER"] != "") print " RANDOM_REPORT_MAINTAINER=\"" ENVIRON["RANDOM_REPORT_MAINTAINER"] "\""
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
