#!/usr/bin/env bash
# Checks of the built Windows executable's headers, read with objdump.
#
# usage: windows_exe.sh imports OBJDUMP EXE ALLOWED
#        windows_exe.sh headers OBJDUMP EXE
#
# imports: every function the exe imports, as a "DLL function" line, is one
# of ALLOWED, the functions that Windows XP SP3's DLLs export, so that an
# import XP lacks fails, by name. Importing fewer is fine.
# headers: the subsystem version is at most 5.1 (Windows XP), and the exe
# can be moved by ASLR (DYNAMIC_BASE with a .reloc section) and runs with
# DEP (NX_COMPAT).
set -uo pipefail
if (($# < 3)); then
  echo "usage: windows_exe.sh imports|headers OBJDUMP EXE [ALLOWED]" >&2
  exit 2
fi
check=$1 objdump=$2 exe=$3

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

headers=$("$objdump" -p "$exe") || fail "$objdump could not read $exe"

case $check in
imports)
  allowed=$4
  # Each "DLL Name:" line opens a DLL's table; its rows end in the name.
  # Windows finds DLLs whatever the case of their names.
  actual=$(awk '/^\tDLL Name: / { dll = tolower($3); next }
                /^$/ { dll = "" }
                dll != "" && $1 != "vma:" { print dll, $NF }' <<<"$headers" | LC_ALL=C sort -u)
  [[ -n $actual ]] || fail "no imports found in $exe"
  outside=$(LC_ALL=C comm -23 <(printf '%s\n' "$actual") \
    <(grep -v -e '^#' -e '^$' "$allowed" | awk '{ print tolower($1), $2 }' | LC_ALL=C sort -u))
  [[ -z $outside ]] || fail "$exe imports what Windows XP SP3 may not export (not in $allowed):"$'\n'"$outside"
  echo "$(wc -l <<<"$actual") imports, all exported by Windows XP SP3"
  ;;
headers)
  major=$(awk '$1 == "MajorSubsystemVersion" { print $2 }' <<<"$headers")
  minor=$(awk '$1 == "MinorSubsystemVersion" { print $2 }' <<<"$headers")
  [[ -n $major && -n $minor ]] || fail "no subsystem version in $exe"
  ((major < 5 || (major == 5 && minor <= 1))) ||
    fail "subsystem version $major.$minor: Windows XP (5.1) would refuse to start it"
  characteristics=$(awk '$1 == "DllCharacteristics" { print $2 }' <<<"$headers")
  (((0x$characteristics & 0x40) != 0)) || fail "not DYNAMIC_BASE (DllCharacteristics $characteristics)"
  (((0x$characteristics & 0x100) != 0)) || fail "not NX_COMPAT (DllCharacteristics $characteristics)"
  "$objdump" -h "$exe" | grep -q ' \.reloc ' || fail "no .reloc section, so ASLR cannot move it"
  ;;
*)
  echo "windows_exe.sh: unknown check '$check'" >&2
  exit 2
  ;;
esac
echo "PASS: $check"
