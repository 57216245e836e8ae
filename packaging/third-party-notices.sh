#!/usr/bin/env bash
# Writes the notices of the third-party code linked into a program, read
# from the linker's map of it: each library whose code the program carries
# (an archive a member of which was linked in, or a start file), grouped by
# the Debian package that installed it, with that package's version, its
# source package and version (where its corresponding source is kept), and
# its licence, as the package's copyright file gives it. Also writes, with
# --built-using, the Built-Using field's value of a Debian package that
# ships the program: the source packages at their versions.
#
# usage: third-party-notices.sh MAP OUTPUT PROGRAM_NAME [--crlf]
#        third-party-notices.sh --built-using MAP
#
# --crlf writes the notices for Windows: in ASCII, lines ending in CR LF.
set -euo pipefail
# dpkg's messages, read below, in their one untranslated form.
export LC_ALL=C

usage() {
  echo "usage: third-party-notices.sh MAP OUTPUT PROGRAM_NAME [--crlf]" >&2
  echo "       third-party-notices.sh --built-using MAP" >&2
  exit 2
}
fail() {
  echo "third-party-notices.sh: $*" >&2
  exit 1
}
source "$(dirname "${BASH_SOURCE[0]}")/lib/dpkg.sh"

# linked_in MAP: the files of other projects whose code the map shows
# linked in, by their real paths, one a line. Paths are read whole: a
# checkout's may hold spaces, though the system's do not.
linked_in() {
  sed -n -e 's|^\(/.*\.a\)(.*)$|\1|p' -e 's|^LOAD \(/.*\.o\)$|\1|p' "$1" | LC_ALL=C sort -u |
    while IFS= read -r file; do realpath -e "$file"; done | LC_ALL=C sort -u
}

# packages MAP: "package<tab>file" for each file linked in, its first owner
# as dpkg names it.
packages() {
  local files=()
  mapfile -t files < <(linked_in "$1")
  ((${#files[@]})) || fail "$1 shows nothing linked in"
  dpkg_owners "${files[@]}" | awk -F'\t' '!seen[$2]++ { file = $2; sub(/.*\//, "", file); print $1 "\t" file }' |
    LC_ALL=C sort -u
}

field() {
  dpkg-query -W -f="\${$2}" "$1"
}

# The source package's name and version: dpkg leaves either out where it is
# the binary package's own.
source_of() {
  local name version
  name=$(field "$1" source:Package)
  version=$(field "$1" source:Version)
  echo "${name:-$1} ${version:-$(field "$1" Version)}"
}

if [[ ${1-} == --built-using ]]; then
  (($# == 2)) || usage
  packages "$2" | cut -f1 | LC_ALL=C sort -u | while read -r package; do
    read -r name version < <(source_of "$package")
    echo "$name (= $version)"
    # A cross toolchain's library is the C library's or GCC's code, built
    # from their own sources, which its Built-Using names.
    field "$package" Built-Using | tr ',' '\n' | sed 's/^ *//' | grep -E '^(glibc|gcc-[0-9]+) \(= ' || true
  done | LC_ALL=C sort -u | paste -sd, | sed 's/,/, /g'
  exit 0
fi

(($# == 3)) || [[ $# == 4 && $4 == --crlf ]] || usage
map=$1 output=$2 program=$3 crlf=${4-}
owned=$(packages "$map")
[[ -n $owned ]] || fail "no Debian package owns what $map shows linked in"

{
  cat <<HEADER
Third-party code in $program

$program carries code of the libraries below, linked into it when it
was built. Each is named with the Debian package it came from, at the
version used, and with that package's licence, as its copyright file
gives it. Its corresponding source is the Debian source package named,
at that version, which Debian's snapshot archive keeps:
https://snapshot.debian.org/package/SOURCE/VERSION/
HEADER
  for package in $(cut -f1 <<<"$owned" | LC_ALL=C sort -u); do
    read -r name version < <(source_of "$package")
    copyright=/usr/share/doc/$package/copyright
    [[ -f $copyright ]] || fail "$package has no $copyright"
    echo
    echo "=============================================================================="
    echo "$(field "$package" binary:Summary)"
    echo
    echo "Debian package: $package $(field "$package" Version) ($(field "$package" Architecture))"
    echo "Files linked in: $(awk -F'\t' -v p="$package" '$1 == p { print $2 }' <<<"$owned" | paste -sd' ')"
    echo "Corresponding source: Debian source package $name $version,"
    echo "  https://snapshot.debian.org/package/$name/${version//+/%2B}/"
    echo "Licence: as $copyright gives it:"
    echo
    cat "$copyright"
  done
} >"$output.new"
if [[ -n $crlf ]]; then
  # For Windows: plain ASCII, which every editor there reads alike, the
  # copyright files' other characters spelled as near as ASCII allows.
  LC_ALL=C.UTF-8 iconv -f UTF-8 -t ASCII//TRANSLIT "$output.new" | sed 's/$/\r/' >"$output.crlf"
  mv -f "$output.crlf" "$output.new"
fi
mv -f "$output.new" "$output"
