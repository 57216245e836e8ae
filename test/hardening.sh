#!/usr/bin/env bash
# Checks that a Linux binary carries the hardening a distribution expects:
# full RELRO, a stack canary, a non-executable stack and position
# independence (so ASLR moves it), as checksec reads them.
#
# usage: hardening.sh CHECKSEC FILE
set -uo pipefail
if (($# != 2)); then
  echo "usage: hardening.sh CHECKSEC FILE" >&2
  exit 2
fi
checksec=$1 file=$2
report=$("$checksec" --output=json --file="$file") || {
  echo "FAIL: $checksec could not read $file" >&2
  exit 1
}
status=0
for expected in '"relro":"full"' '"canary":"yes"' '"nx":"yes"' '"pie":"yes"'; do
  if [[ $report != *"$expected"* ]]; then
    echo "FAIL: $file lacks $expected: $report" >&2
    status=1
  fi
done
((status == 0)) && echo "PASS: $file is hardened"
exit $status
