#!/bin/sh
# usage: wine-server.sh start|stop WINESERVER WINE
#
# Wine's server, and the services it starts with the first program, outlive
# each program and keep its standard output open, so a test would wait for
# them. "start" runs one persistent server with its services, detached from
# any test's output, for all the tests; "stop" ends it. WINEPREFIX comes
# from the environment.
set -u
action=$1 wineserver=$2 wine=$3
case $action in
start)
  "$wineserver" -p </dev/null >/dev/null 2>&1 # fails when one is running already
  "$wine" wineboot </dev/null >/dev/null 2>&1
  ;;
stop)
  "$wineserver" -k </dev/null >/dev/null 2>&1 || true # none left is fine
  ;;
*)
  echo "usage: wine-server.sh start|stop WINESERVER WINE" >&2
  exit 2
  ;;
esac
