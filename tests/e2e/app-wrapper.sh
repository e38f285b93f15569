#!/usr/bin/env bash
# What WebKitWebDriver starts in place of the application: runs the real
# binary with the given arguments, keeps its standard error and exit status
# in the run's folder, and passes termination signals on.
#   app-wrapper.sh OUT_DIR BINARY [ARGS...]
set -u
out=$1
shift
mkdir -p "$out"
"$@" 2>"$out/stderr.log" &
child=$!
echo "$child" >"$out/pid"
trap 'kill -TERM "$child" 2>/dev/null' TERM INT HUP
while :; do
  wait "$child"
  status=$?
  # A trapped signal interrupts wait with a status above 128: wait again.
  kill -0 "$child" 2>/dev/null || break
done
echo "$status" >"$out/status"
exit "$status"
