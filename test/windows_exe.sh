#!/usr/bin/env bash
# Checks of the built Windows executable's headers, read with objdump.
#
# usage: windows_exe.sh imports OBJDUMP EXE EXPECTED
#        windows_exe.sh headers OBJDUMP EXE
#
# imports: the functions the exe imports, as "DLL function" lines, are
# exactly those in EXPECTED, so that a new import (one Windows XP may lack)
# is a change that someone reviews.
# headers: the subsystem version is at most 5.1 (Windows XP), and the exe
# can be moved by ASLR (DYNAMIC_BASE with a .reloc section) and runs with
# DEP (NX_COMPAT).
set -uo pipefail
if (($# < 3)); then
  echo "usage: windows_exe.sh imports|headers OBJDUMP EXE [EXPECTED]" >&2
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
  expected=$4
  # Each "DLL Name:" line opens a DLL's table; its rows end in the name.
  actual=$(awk '/^\tDLL Name: / { dll = $3; next }
                /^$/ { dll = "" }
                dll != "" && $1 != "vma:" { print dll, $NF }' <<<"$headers" | LC_ALL=C sort)
  [[ -n $actual ]] || fail "no imports found in $exe"
  if ! diff -u <(grep -v "^#" "$expected" | LC_ALL=C sort) <(printf '%s\n' "$actual") >&2; then
    fail "the imports differ from $expected (- expected, + imported)"
  fi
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
