#!/usr/bin/env bash
# Run in a fresh Debian root by scripts/checks/tool-sets.sh: installs
# PACKAGE..., then runs README command 1 in CHECKOUT, its output in
# CHECKOUT/command-1.log, and the program it built.
#
# usage: command-1.sh CHECKOUT PACKAGE...
set -euo pipefail
checkout=$1
shift
export DEBIAN_FRONTEND=noninteractive
apt-get update -q >/dev/null
apt-get install -y -q --no-install-recommends "$@" >/dev/null
cd "$checkout"
cmake --workflow --preset release >command-1.log 2>&1 || {
  cat command-1.log >&2
  echo "command-1: README command 1 failed with $*" >&2
  exit 1
}
build/release/random-report >/dev/null
