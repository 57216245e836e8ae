#!/usr/bin/env bash
# Run in a fresh Debian root by scripts/checks/in-debian-root.sh, in
# CHECKOUT: installs the README's prerequisites, then runs README command 1,
# which must pass without a warning, then command 2, the whole check,
# which installs the rest.
#
# usage: newcomer.sh CHECKOUT
set -euo pipefail
source "$1/scripts/checks/lib.sh"
debian=$(cat /etc/debian_version)
echo "== Debian $debian: the README's prerequisites"
export DEBIAN_FRONTEND=noninteractive
apt-get update -q >/dev/null
# git, too, for the clone that a newcomer starts from.
packages=$(readme_prerequisites "$1")
# shellcheck disable=SC2086 # the packages are words
apt-get install -y -q $packages git >/dev/null
cd "$1"
echo "== Debian $debian: README command 1"
cmake --workflow --preset release 2>&1 | tee /tmp/command-1.log
build/release/random-report
if grep -Eiq "warning" /tmp/command-1.log; then
  echo "check-in-debian-root: README command 1 warned:" >&2
  grep -Ei "warning" /tmp/command-1.log >&2
  exit 1
fi
echo "== Debian $debian: README command 2"
scripts/check.sh
