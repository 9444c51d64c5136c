#!/usr/bin/env bash
# Runs a command inside a private D-Bus session with an unlocked gnome-keyring, on a temporary
# HOME, so tests reach a real Secret Service without touching the user's keyring.
set -euo pipefail
T=$(mktemp -d)
export HOME=$T/home XDG_RUNTIME_DIR=$T/run XDG_DATA_HOME=$T/home/.local/share
mkdir -p "$HOME" && mkdir -p -m 700 "$XDG_RUNTIME_DIR"
dbus-daemon --session --fork --nosyslog --print-address=3 --print-pid=4 3>"$T/addr" 4>"$T/dbus.pid"
export DBUS_SESSION_BUS_ADDRESS=$(cat "$T/addr")
cleanup() {
  for p in $(pgrep -x gnome-keyring-d 2>/dev/null); do
    if tr '\0' '\n' < "/proc/$p/environ" 2>/dev/null | grep -qx "DBUS_SESSION_BUS_ADDRESS=$DBUS_SESSION_BUS_ADDRESS"; then kill "$p" 2>/dev/null || true; fi
  done
  kill "$(cat "$T/dbus.pid")" 2>/dev/null || true
  rm -rf "$T"
}
trap cleanup EXIT
printf '%s' test-pass | gnome-keyring-daemon --daemonize --unlock --components=secrets >/dev/null
"$@"
