#!/usr/bin/env bash
# Builds and packs one release preset in the checkout this script belongs
# to, without its tests (the check runs those), and prints the paths of
# the release files it made, one a line: its archives, its Debian package
# and their build records.
#
# usage: scripts/build-release-files.sh PRESET
set -euo pipefail
if (($# != 1)); then
  echo "usage: scripts/build-release-files.sh PRESET" >&2
  exit 2
fi
preset=$1
cd "$(dirname "${BASH_SOURCE[0]}")/.."
cmake --preset "$preset" -DBUILD_TESTING=OFF >/dev/null
cmake --build --preset "$preset" >/dev/null
cpack --preset "$preset" >/dev/null
shopt -s nullglob
for file in "build/$preset"/random-report{-,_}*.{tar.gz,zip,deb,cdx.json,spdx.json,buildinfo}; do
  echo "$PWD/$file"
done
