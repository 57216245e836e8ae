#!/usr/bin/env bash
# Runs the README's two commands as a newcomer would on a fresh machine of
# another Debian release: in a fresh root of Debian SUITE
# (scripts/debian-root.sh), in a clone of the last commit whose path has a
# space, with only the README's prerequisites installed, README command 1,
# which must pass without a warning, then command 2, the whole check, which
# installs the rest.
#
# usage: scripts/checks/in-debian-root.sh SUITE    (e.g. trixie; needs root)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../lib/clone.sh"
if (($# != 1)); then
  echo "usage: scripts/checks/in-debian-root.sh SUITE" >&2
  exit 2
fi
suite=$1
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
commit=$(last_commit "$PWD" check-in-debian-root)
# On disk rather than in memory: every build of the check is made in it.
scratch=$(mktemp -d /var/tmp/random-report-"$suite".XXXXXX)
trap 'rm -rf "$scratch"' EXIT
scripts/debian-root.sh make "$suite" "$scratch/root"
checkout=/root/check\ out
clone_commit "$PWD" "$commit" "$scratch/root$checkout"

scripts/debian-root.sh enter --share-cache "$scratch/root" bash -euo pipefail -c '
  echo "== Debian $(cat /etc/debian_version): the README'\''s prerequisites"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q >/dev/null
  # git, too, for the clone that a newcomer starts from.
  apt-get install -y -q g++ cmake ninja-build libgtest-dev python3 dpkg-dev git >/dev/null
  cd "$1"
  echo "== Debian $(cat /etc/debian_version): README command 1"
  cmake --workflow --preset release 2>&1 | tee /tmp/command-1.log
  build/release/random-report
  if grep -Eiq "warning" /tmp/command-1.log; then
    echo "check-in-debian-root: README command 1 warned:" >&2
    grep -Ei "warning" /tmp/command-1.log >&2
    exit 1
  fi
  echo "== Debian $(cat /etc/debian_version): README command 2"
  scripts/check.sh
' check-in-debian-root "$checkout"
echo "check-in-debian-root: both README commands pass on Debian $suite"
