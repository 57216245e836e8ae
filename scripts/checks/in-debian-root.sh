#!/usr/bin/env bash
# Runs the README's two commands as a newcomer would on a fresh machine of
# another Debian release: in a fresh root of Debian SUITE
# (scripts/debian-root.sh), with only the README's prerequisites
# installed, as a normal user with sudo, in a fresh clone of the last
# commit of theirs whose path has a space, under umask 077: README command
# 1, which must pass without a warning, then command 2, the whole check,
# which installs the rest through sudo (scripts/checks/in-root/newcomer.sh).
#
# The root is entered as a machine is: in a mount namespace of its own, by
# pivot_root, but in this machine's PID namespace, with its /proc, so that
# the newcomer's tools meet every process of the machine, as on theirs.
# It needs root: the newcomer's own scratch roots are user namespaces
# inside its root, whose subordinate ids a user namespace around it could
# not map.
#
# usage: scripts/checks/in-debian-root.sh SUITE    (e.g. trixie; as root)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../lib/clone.sh"
if (($# != 1)); then
  echo "usage: scripts/checks/in-debian-root.sh SUITE" >&2
  exit 2
fi
((EUID == 0)) || {
  echo "check-in-debian-root: needs root" >&2
  exit 1
}
suite=$1
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
commit=$(last_commit "$PWD" check-in-debian-root)
# On disk rather than in memory: every build of the check is made in it.
scratch=$(mktemp -d /var/tmp/random-report-"$suite".XXXXXX)
trap 'rm -rf "$scratch"' EXIT
scripts/debian-root.sh make "$suite" "$scratch/root"
checkout=/root/check\ out
clone_commit "$PWD" "$commit" "$scratch/root$checkout"

scripts/debian-root.sh enter --share-cache --machine "$scratch/root" bash "$checkout/scripts/checks/in-root/newcomer.sh" "$checkout"
echo "check-in-debian-root: both README commands pass on Debian $suite"
