#!/usr/bin/env bash
# Prints the names of one kind of preset of the checkout this script belongs
# to, one a line, in CMakePresets.json's order: the workflows that the
# check runs, or the package presets, which are the release presets.
#
# usage: scripts/list-presets.sh workflow|package
set -euo pipefail
case ${1-} in
workflow) list=(--workflow --list-presets) ;;
package) list=(--list-presets=package) ;;
*)
  echo "usage: scripts/list-presets.sh workflow|package" >&2
  exit 2
  ;;
esac
cd "$(dirname "${BASH_SOURCE[0]}")/.."
cmake "${list[@]}" | sed -n 's/^  "\([^"]*\)".*/\1/p'
