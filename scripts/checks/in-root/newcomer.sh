#!/usr/bin/env bash
# Run in a fresh Debian root by scripts/checks/in-debian-root.sh, on
# CHECKOUT: installs the README's prerequisites, and sudo, as root; makes
# a normal user, newcomer, whom sudo lets do anything without a password,
# as on a developer's machine, and a fresh clone of CHECKOUT of theirs,
# whose path has a space; then, as that user and under umask 077, runs
# README command 1, which must pass without a warning, then command 2, the
# whole check, which installs the rest through sudo.
#
# usage: newcomer.sh CHECKOUT
set -euo pipefail
source "$1/scripts/checks/lib.sh"
source "$1/scripts/lib/clone.sh"
debian=$(cat /etc/debian_version)
echo "== Debian $debian: the README's prerequisites"
export DEBIAN_FRONTEND=noninteractive
apt-get update -q >/dev/null
packages=$(readme_prerequisites "$1")
# git, too, for the clone that a newcomer starts from.
# shellcheck disable=SC2086 # the packages are words
apt-get install -y -q $packages git sudo >/dev/null

useradd --create-home --shell /bin/bash newcomer
echo 'newcomer ALL=(ALL:ALL) NOPASSWD: ALL' >/etc/sudoers.d/newcomer
chmod 440 /etc/sudoers.d/newcomer
checkout="/home/newcomer/check out"
clone_commit "$1" "$(git -C "$1" rev-parse HEAD)" "$checkout"
chown -R newcomer: "$checkout"

# as_newcomer COMMAND: COMMAND in the user's clone, as they log in.
as_newcomer() {
  runuser --login newcomer -c "umask 077 && cd '$checkout' && ${CI:+CI=$CI} $1"
}
echo "== Debian $debian: README command 1, as a normal user"
as_newcomer 'cmake --workflow --preset release && build/release/random-report' 2>&1 | tee /tmp/command-1.log
if grep -Eiq "warning" /tmp/command-1.log; then
  echo "check-in-debian-root: README command 1 warned:" >&2
  grep -Ei "warning" /tmp/command-1.log >&2
  exit 1
fi
echo "== Debian $debian: README command 2, as a normal user with sudo"
as_newcomer 'scripts/check.sh'
