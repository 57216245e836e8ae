#!/usr/bin/env bash
# Checks the release's repositories as their users meet them, with MANAGER
# (apt as a Debian user; dnf and zypper, Debian's, as a Fedora or openSUSE
# user), in a fresh root of Debian SUITE of its own (scripts/debian-root.sh),
# so that this machine is not touched: one user's path, walked once for
# every manager (in-root/repository-user.sh), through the trial releases in
# DIR (trial-releases.sh) and the bad repositories that apt-repository.sh
# prepare and rpm-repository.sh prepare made. The path is in
# doc/building.md.
#
# usage: scripts/checks/repository-users.sh apt|dnf|zypper SUITE DIR
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/lib.sh"
root=$(cd "$here/../.." && pwd)
(($# == 3)) && [[ $1 == apt || $1 == dnf || $1 == zypper ]] || usage "apt|dnf|zypper SUITE DIR"
manager=$1 suite=$2 dir=$3
source "$dir/trial.env"
# The repositories of the manager's kind, and the keys of their bad ones.
kind=apt
[[ $manager == apt ]] || kind=rpm
expired_key=
source "$dir/$kind-bad/keys.env"

scratch_folder "$manager-$suite"
echo "== $manager: Debian $suite"
"$root/scripts/debian-root.sh" make "$suite" "$work/root"
# What each release gives its users.
for release in first later third; do
  from=${!release}
  version_of=version
  [[ $release == first ]] || version_of=${release}_version
  mkdir -p "$work/root/release/$release"
  cp "$from/random-report.sources" "$from/random-report.repo" "$from/random-report-archive-keyring.gpg" \
    "$from/random-report-archive-keyring_${!version_of}_all.deb" "$work/root/release/$release/"
done
[[ $kind != apt ]] || cp "$dir/apt-bad/expired-keyring.gpg" "$work/root/release/"
cp "$here/in-root/repository-user.sh" "$here/lib.sh" "$work/root/release/"
# Readable by the root's own users, as a download is, whatever the
# check's umask: apt's _apt fetches a local package too.
chmod -R a+rX "$work/root/release"
"$root/scripts/debian-root.sh" enter --share-cache "$work/root" bash /release/repository-user.sh "$manager" \
  "$repositories/$kind" "$version" "$later_version" "$third_version" "$key" "$next_key" "$other_key" $expired_key ||
  fail "the $manager user's path failed in Debian $suite"
echo "$manager OK: installed, upgraded through the key change and removed through the repository, and refused each bad one, on Debian $suite"
