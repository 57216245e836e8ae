#!/usr/bin/env bash
# Checks that text files meant for Windows read well in any Windows editor,
# Notepad on XP included: plain printable ASCII, no overstrike (backspaces
# from a man page renderer), and every line ending in CR LF.
#
# usage: windows_texts.sh FILE...
set -uo pipefail
if (($# == 0)); then
  echo "usage: windows_texts.sh FILE..." >&2
  exit 2
fi
status=0
for file; do
  problem=
  if [[ ! -s $file ]]; then
    problem="is empty or missing"
  elif LC_ALL=C grep -q $'[^\r]$' "$file" || [[ $(tail -c 1 "$file" | od -An -tx1) != " 0a" ]]; then
    problem="has a line that does not end in CR LF"
  elif LC_ALL=C grep -q $'\r.' "$file"; then
    problem="has a CR inside a line"
  elif LC_ALL=C grep -q $'[^\t\r -~]' "$file"; then
    problem="has a character that is not printable ASCII (overstrike, say)"
  fi
  if [[ -n $problem ]]; then
    echo "FAIL: $file $problem" >&2
    status=1
  fi
done
((status == 0)) && echo "PASS: $*"
exit $status
