#!/usr/bin/env bash
# What WebKitWebDriver starts in place of the application: runs the real
# binary with the given arguments, keeps its standard error and exit status
# in the run's folder, and passes termination signals on.
#   app-wrapper.sh OUT_DIR BINARY [ARGS...]
# The application and the watcher that records its status run in a session
# of their own: when a test ends the session, the driver closes the windows
# and may kill this script before the application has finished its shutdown
# (an agent turn to interrupt, a build to end); the status is still written.
set -u
out=$1
shift
mkdir -p "$out"
setsid bash -c '
  out=$1
  shift
  "$@" 2>"$out/stderr.log" &
  child=$!
  echo "$child" >"$out/pid"
  trap "kill -TERM $child 2>/dev/null" TERM INT HUP
  while :; do
    wait "$child"
    status=$?
    # A trapped signal interrupts wait with a status above 128: wait again.
    kill -0 "$child" 2>/dev/null || break
  done
  echo "$status" >"$out/status"
  exit "$status"
' watcher "$out" "$@" &
watcher=$!
trap 'kill -TERM "$watcher" 2>/dev/null' TERM INT HUP
while :; do
  wait "$watcher"
  status=$?
  kill -0 "$watcher" 2>/dev/null || break
done
exit "$status"
