#!/bin/sh
# usage: wine.sh make-prefix|start|stop WINESERVER WINE
#
# Wine for the tests, in the prefix named by WINEPREFIX, with the runtime
# directory named by XDG_RUNTIME_DIR:
# - make-prefix: makes the runtime directory and sets the prefix up once,
#   so that Wine's first-run messages never reach a test (they go to
#   wine-prefix.log beside it);
# - start: runs one Wine server for the tests, with the services it
#   starts, detached from any test's output. Otherwise each program's
#   server and services would outlive it by seconds, holding the test's
#   output open. It lasts two minutes past its last client, so that one
#   started for a run that stops early ends by itself;
# - stop: ends that server.
set -u
action=$1 wineserver=$2 wine=$3
case $action in
make-prefix)
  mkdir -p -m 700 "$XDG_RUNTIME_DIR" &&
    "$wine" wineboot --init >"$WINEPREFIX.log" 2>&1 &&
    "$wineserver" -w
  ;;
start)
  "$wineserver" -p120 </dev/null >/dev/null 2>&1 # fails when one is running already
  "$wine" wineboot </dev/null >/dev/null 2>&1
  ;;
stop)
  "$wineserver" -k </dev/null >/dev/null 2>&1 || true # none left is fine
  ;;
*)
  echo "usage: wine.sh make-prefix|start|stop WINESERVER WINE" >&2
  exit 2
  ;;
esac
