#!/usr/bin/env bash
# What scripts/checks/packages.sh does with a package, in a scratch Debian
# root or on this machine: installs PACKAGE with dpkg (it depends on
# nothing that a Debian system lacks), has E2E, the end-to-end test
# script, check the installed program's report, finds its manual with man,
# purges it, and checks that nothing of it is left and that dpkg has
# forgotten it.
#
# usage: install-run-purge.sh PACKAGE E2E
set -euo pipefail
package=$1 e2e=$2
fail() {
  echo "$*" >&2
  exit 1
}
dpkg --install "$package" >/dev/null
bash "$e2e" report /usr/bin/random-report /nonexistent >/dev/null || fail "the installed program did not write a correct report"
[[ $(man -w random-report) == /usr/share/man/man1/random-report.1.gz ]] || fail "man does not find the installed manual"
dpkg --purge random-report >/dev/null
left=()
while read -r path; do
  [[ $path == */ ]] || [[ ! -e ${path#.} ]] || left+=("${path#.}")
done < <(dpkg-deb -c "$package" | awk '{ print $NF }')
((${#left[@]} == 0)) || fail "purging random-report left ${left[*]}"
! dpkg-query -W random-report >/dev/null 2>&1 || fail "random-report is still known to dpkg after its purge"
