#!/usr/bin/env bash
# Builds and packs one release preset in the checkout this script belongs
# to, without its tests (the check runs those), and prints the paths of
# the release files it made, one a line, as its manifest
# (build-manifest.json) lists them: its archives, its Debian package, the
# Windows installer, the exe's and the installer's signatures, their SBOMs
# and build records.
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
build=$PWD/build/$preset
jq -r ".files[].name" "$build/build-manifest.json" | while IFS= read -r name; do
  [[ ! -f $build/$name ]] || echo "$build/$name"
done
