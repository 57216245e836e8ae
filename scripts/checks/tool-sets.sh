#!/usr/bin/env bash
# Runs README command 1 as users with fewer tools than the check's would:
# in a fresh root of Debian SUITE (scripts/debian-root.sh), in a fresh
# clone each time, with three sets of tools, one after the other, each
# the last and more:
#
#   the four that build and test, g++ cmake ninja-build libgtest-dev
#     (and git, for the clone): the archive alone, as cpack packs it;
#   those and python3 python3-debian dpkg-dev: the archive in its fixed form, the Debian
#     package, their SBOMs and their build records;
#   the README's prerequisites, as it lists them: the RPM too.
#
# Each time, the summary, the manifest and the build folder must agree,
# each enabled feature's files there and no other (made-files.py).
#
# usage: scripts/checks/tool-sets.sh SUITE    (e.g. bookworm)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/lib.sh"
source "$here/../lib/clone.sh"
(($# == 1)) || usage SUITE
suite=$1
cd "$here/../.."
commit=$(last_commit "$PWD" tool-sets)

prerequisites=$(readme_prerequisites "$PWD")
scratch_folder "tool-sets-$suite"
scripts/debian-root.sh make "$suite" "$work/root"
# Each set as PACKAGES|FEATURES, the release features it must enable.
build_and_test="g++ cmake ninja-build libgtest-dev git"
sets=(
  "$build_and_test|"
  "$build_and_test python3 python3-debian dpkg-dev|fixed-form-archives debian-package sboms build-records"
  "$prerequisites git|fixed-form-archives debian-package rpm-package sboms build-records"
)
for index in "${!sets[@]}"; do
  packages=${sets[index]%|*} features=${sets[index]#*|}
  checkout="/root/clone $index"
  clone_commit "$PWD" "$commit" "$work/root$checkout"
  echo "== Debian $suite, with $packages"
  scripts/debian-root.sh enter --share-cache "$work/root" bash "$checkout/scripts/checks/in-root/command-1.sh" \
    "$checkout" $packages
  # shellcheck disable=SC2086 # the features are words
  python3 "$here/made-files.py" "$work/root$checkout/build/release" "$work/root$checkout/command-1.log" $features
done
echo "tool-sets: on Debian $suite, README command 1 made what it said with each set of tools"
