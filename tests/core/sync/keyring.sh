#!/usr/bin/env bash
# Runs the keyring tests on a private session bus with a keyring daemon of
# their own (unlocked with a throw-away password), in a throw-away home:
#   keyring.sh SYNC_TESTS
# so the user's own keyring is never touched.
set -euo pipefail
tests=$1
home=$(mktemp -d "${TMPDIR:-/tmp}/lumora-keyring-XXXXXX")
trap 'rm -rf "$home"' EXIT
mkdir -m 700 "$home/run"
export HOME=$home XDG_DATA_HOME=$home/.local/share XDG_CONFIG_HOME=$home/.config XDG_RUNTIME_DIR=$home/run
export LUMORA_TEST_KEYRING=1
exec dbus-run-session -- bash -c '
  printf %s throw-away | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  exec "$0" --gtest_filter="Keyring.*:KeyInTheClear.*"' "$tests"
