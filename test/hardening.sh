#!/usr/bin/env bash
# Checks that a Linux binary carries the hardening its build asked for,
# reading the unstripped binary with the toolchain's own readelf and objdump.
#
# usage: hardening.sh READELF OBJDUMP PROGRAM PROBE CHECK...
#
# CHECK is one of:
#   relro    full RELRO: a GNU_RELRO segment, and every symbol bound at start
#   nx       a stack that is not executable
#   pie      position-independent, so that ASLR moves it
#   canary   main and every random_report::write_* function, which assemble
#            the report's lines in arrays on the stack, check the stack
#            protector's canary (they call __stack_chk_fail)
#   fortify  PROBE, a program built with the same flags around a call that
#            _FORTIFY_SOURCE can check, calls the checking variant
set -uo pipefail
if (($# < 5)); then
  echo "usage: hardening.sh READELF OBJDUMP PROGRAM PROBE CHECK..." >&2
  exit 2
fi
readelf=$1 objdump=$2 program=$3 probe=$4
shift 4

status=0
fail() {
  echo "FAIL: $*" >&2
  status=1
}

# functions FILE: the disassembly of FILE, one line per instruction, each
# prefixed with its function's name and a tab.
functions() {
  "$objdump" -d --demangle --no-show-raw-insn "$1" |
    awk '/^[0-9a-f]+ <.*>:$/ { name = substr($0, index($0, "<") + 1); sub(/>:$/, "", name); next }
         /^$/ { name = "" }
         name != "" { print name "\t" $0 }'
}

# How objdump names a call's target beyond the function's name: through
# the PLT, or, on POWER, through a PLT stub of the function's versioned
# name or at its local entry point a few bytes in.
call_prefix='<([0-9a-f]+\.plt_call\.)?'
call_suffix='(@@?[A-Z_0-9.]+)?(@plt)?(\+0x[0-9a-f]+)?'

# calls FUNCTION PATTERN: true when FUNCTION, in a disassembly on standard
# input, has an instruction matching PATTERN.
calls() {
  awk -F'\t' -v name="$1" -v pattern="$2" '$1 == name && $0 ~ pattern { found = 1 }
                                         END { exit !found }'
}

for check; do
  case $check in
  relro)
    "$readelf" -lW "$program" | grep -q '^ *GNU_RELRO ' || fail "$program has no GNU_RELRO segment"
    "$readelf" -dW "$program" | grep -Eq '\((FLAGS|FLAGS_1)\) .*\<(BIND_NOW|NOW)\>' ||
      fail "$program is not bound at start (no BIND_NOW), so its RELRO is partial"
    ;;
  nx)
    stack=$("$readelf" -lW "$program" | awk '$1 == "GNU_STACK" { print $(NF - 1) }')
    [[ $stack == RW ]] || fail "$program's stack is '${stack:-not marked}', expected RW (not executable)"
    ;;
  pie)
    "$readelf" -hW "$program" | grep -Eq '^ *Type: +DYN ' || fail "$program is not position-independent"
    ;;
  canary)
    disassembly=$(functions "$program")
    own=$(cut -f1 <<<"$disassembly" | grep -E '^(main|random_report::write_.*)$' | sort -u)
    [[ -n $own ]] || fail "no main in $program (stripped?)"
    while IFS= read -r function; do
      [[ -n $function ]] || continue
      calls "$function" "${call_prefix}__stack_chk_fail$call_suffix>" <<<"$disassembly" ||
        fail "$function in $program does not check the stack canary"
    done <<<"$own"
    ;;
  fortify)
    functions "$probe" | calls main "${call_prefix}__[a-z]+_chk$call_suffix>" ||
      fail "$probe's main calls no checking variant: _FORTIFY_SOURCE is off"
    ;;
  *)
    echo "hardening.sh: unknown check '$check'" >&2
    exit 2
    ;;
  esac
done
((status == 0)) && echo "PASS: $program: $*"
exit $status
