#!/usr/bin/env bash
# Runs one workflow preset of the check: configures, builds and tests it
# (and packs it, where the preset does), in its own build folder. Any
# warning of the compilers, the linkers or CMake fails it, and so does an
# optional part that the build leaves out for want of its tool: the check
# builds every part. A test that could not set itself up in time is
# reported by ctest as skipped, and named here.
#
# usage: scripts/checks/workflow.sh PRESET
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
(($# == 1)) || usage PRESET
preset=$1
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
log=$(mktemp)
trap 'rm -f "$log"' EXIT

cmake --workflow --preset "$preset" 2>&1 | tee "$log"
if grep -Eq 'warning:|CMake Warning|^error:' "$log"; then
  grep -E 'warning:|CMake Warning|^error:' "$log" >&2
  fail "the $preset build warned"
fi
if grep -q '^-- The following features have been disabled:' "$log"; then
  sed -n '/^-- The following features have been disabled:/,/^-- [^T]/{/^ \* /p}' "$log" >&2
  fail "the $preset build left out parts whose tools are missing"
fi
skipped_tests "build/$preset"
