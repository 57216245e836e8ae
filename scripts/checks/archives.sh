#!/usr/bin/env bash
# Checks the release archives that the package steps wrote, in each build
# directory:
# - each matches the checksum file beside it, as `sha256sum -c` reads it;
# - each holds the layout its platform's users expect, in name order,
#   under one top folder of its own, which it stores as 755;
# - its third-party notices name the Debian package of every library that
#   the program's link map shows linked in, hold the full text of the
#   LGPL-2.1 where glibc is linked in and of the GPL-3.0 and the GCC
#   Runtime Library Exception where libgcc is, and send the reader to no
#   file that only a Debian system has.
#
# usage: scripts/checks/archives.sh BUILD_DIR...
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
build_check archives "$@"

# holds NOTICES TEXT: the notices hold TEXT whole, whatever their line ends.
holds() {
  python3 -c 'import sys; notices = open(sys.argv[1], encoding="utf-8").read().replace("\r\n", "\n")
sys.exit(sys.argv[2].strip("\n") not in notices)' "$1" "$2"
}

# check_notices NOTICES MAP: the package of every archive a member of
# which the map shows linked in, and of every start file it loaded, is
# named; the licences of glibc and libgcc, where the map shows them linked
# in, are there in full.
check_notices() {
  local notices=$1 map=$2 package files packages=() linked
  # Run in $(...), where set -e does not reach: linked_in has said why.
  linked=$(linked_in "$map") || exit
  while IFS=$'\t' read -r package files _; do
    grep -Eq "^Debian package: +${package%% (*} " "$notices" ||
      fail "${notices##*/} does not name ${package%% (*}, whose files are linked in: $files"
    packages+=("${package%% (*}")
  done <<<"$linked"
  ! grep -n '/usr/share/common-licenses' "$notices" || fail "${notices##*/} sends the reader to a Debian system's file"
  # The licences of what the map shows linked in: glibc's, libgcc's.
  if [[ " ${packages[*]}" == *" libc6-dev"* ]]; then
    holds "$notices" "$(cat /usr/share/common-licenses/LGPL-2.1)" || fail "${notices##*/} lacks the LGPL-2.1's full text"
  fi
  if [[ " ${packages[*]}" == *" libgcc-"* || " ${packages[*]}" == *" gcc-mingw-w64-"* ]]; then
    holds "$notices" "$(cat /usr/share/common-licenses/GPL-3)" || fail "${notices##*/} lacks the GPL-3.0's full text"
    exception=$(sed -n '/^GCC RUNTIME LIBRARY EXCEPTION/,/requirements of the license of GCC\.$/p' \
      "$(ls /usr/share/doc/gcc-*-base/copyright | head -n 1)")
    [[ -n $exception ]] || fail "no GCC Runtime Library Exception here to compare the notices with"
    holds "$notices" "$exception" || fail "${notices##*/} lacks the GCC Runtime Library Exception"
  fi
  grep -Eq '^Licence: +[A-Za-z]' "$notices" || fail "${notices##*/} names no licence by its SPDX identifier"
}

for build in "$@"; do
  mapfile -t entries < <(release_files "$build" archive)
  ((${#entries[@]})) || fail "no archive in $build"
  for entry in "${entries[@]}"; do
    IFS=$'\t' read -r archive _ map format <<<"$entry"
    name=${archive##*/}
    folder=${name%.tar.gz}
    folder=${folder%.zip}
    (cd "$build" && sha256sum -c "$name.sha256")
    case $format in
    TGZ)
      notices=share/doc/random-report/THIRD-PARTY-NOTICES
      expected=(bin/random-report share/doc/random-report/CHANGELOG.md share/doc/random-report/LICENSE
        share/doc/random-report/README.md "$notices" share/man/man1/random-report.1)
      members=$(tar -tzf "$archive")
      ;;
    ZIP)
      notices=THIRD-PARTY-NOTICES.txt
      expected=(CHANGELOG.txt LICENSE.txt README.txt "$notices" random-report.exe)
      members=$(unzip -Z1 "$archive")
      ;;
    esac
    listed=$(grep -v '/$' <<<"$members")
    expected_listing=$(printf "$folder/%s\n" "${expected[@]}" | LC_ALL=C sort)
    [[ $(LC_ALL=C sort <<<"$listed") == "$expected_listing" ]] ||
      fail "$name holds"$'\n'"$listed"$'\n'"expected"$'\n'"$expected_listing"
    [[ $members == "$(LC_ALL=C sort <<<"$members")" ]] ||
      fail "$name's members are not in name order:"$'\n'"$members"
    [[ $(head -n 1 <<<"$members") == "$folder/" ]] || fail "$name has no entry for its top folder first"
    # The mode the archive stores for its top folder, which root's tar and
    # unzip give it, and a user's with the user's umask taken off.
    # Each listing read whole, so that head cannot close the pipe on it.
    case $format in
    TGZ) listing=$(tar -tvzf "$archive") ;;
    ZIP) listing=$(unzip -Z -s "$archive" "$folder/") ;;
    esac
    mode=$(head -n 1 <<<"$listing" | cut -d ' ' -f 1)
    [[ $mode == drwxr-xr-x ]] || fail "$name stores its top folder as '$mode', expected drwxr-xr-x (755)"
    clear_scratch
    case $format in
    TGZ) tar -xzf "$archive" -C "$work" ;;
    ZIP) unzip -q "$archive" -d "$work" ;;
    esac
    check_notices "$work/$folder/$notices" "$map"
    echo "layout and notices OK: $name"
  done
done
