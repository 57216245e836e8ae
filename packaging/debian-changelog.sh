#!/usr/bin/env bash
# Writes the Debian changelog of the native package, made from the
# project's CHANGELOG.md (Keep a Changelog), to standard output: one entry a
# release, its sections as items, each change under them, signed by the
# Maintainer of packaging/debian/control, or by RANDOM_REPORT_MAINTAINER
# where it is set. Fails when the newest release
# there is not VERSION, so that the two cannot disagree.
#
# usage: debian-changelog.sh CHANGELOG.md VERSION
set -euo pipefail
if (($# != 2)); then
  echo "usage: debian-changelog.sh CHANGELOG.md VERSION" >&2
  exit 2
fi
changelog=$1 version=$2
here=$(dirname "${BASH_SOURCE[0]}")
source "$here/lib/changelog.sh"
source "$here/lib/maintainer.sh"
newest=$(changelog_newest "$changelog")
if [[ $newest != "$version" ]]; then
  echo "debian-changelog.sh: the newest release in $changelog is '$newest', the project's version $version" >&2
  exit 1
fi
control=$(debian_control "$here/debian/control")
maintainer=$(sed -n 's/^Maintainer: //p' <<<"$control")
# Release dates are days; the entry's time is that day's midnight, in UTC.
LC_ALL=C awk -v maintainer="$maintainer" '
  function close_entry() {
    if (release != "") {
      cmd = "date -u -R -d " day
      cmd | getline stamp
      close(cmd)
      printf "\n -- %s  %s\n", maintainer, stamp
    }
  }
  /^## \[/ {
    close_entry()
    if (release != "") print ""
    release = $2; gsub(/[][]/, "", release); day = $4
    printf "random-report (%s) unstable; urgency=medium\n", release
    next
  }
  release == "" { next }
  /^### / { sub(/^### /, ""); printf "\n  * %s:\n", $0; next }
  /^- / { sub(/^- /, ""); printf "    - %s\n", $0; next }
  /^  [^ ]/ { sub(/^  /, ""); printf "      %s\n", $0; next }
  END { close_entry() }' "$changelog"
