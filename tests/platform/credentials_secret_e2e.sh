#!/bin/bash
# Runs the credential store check against a headless gnome-keyring on a private D-Bus session.
# usage: credentials_secret_e2e.sh CHECK_PROGRAM
set -euo pipefail
check=$1
if ! command -v gnome-keyring-daemon >/dev/null || ! command -v dbus-run-session >/dev/null; then
  echo "SKIP: gnome-keyring-daemon or dbus-run-session is not installed"
  exit 77
fi
if [ "${TOVIK_IN_KEYRING_SESSION:-}" != 1 ]; then
  export TOVIK_IN_KEYRING_SESSION=1
  exec dbus-run-session -- "$0" "$@"
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export XDG_DATA_HOME=$scratch/data XDG_RUNTIME_DIR=$scratch/run HOME=$scratch/home
mkdir -p "$XDG_DATA_HOME" "$HOME" && mkdir -m 700 "$XDG_RUNTIME_DIR"
# --unlock creates and unlocks the "login" keyring, which becomes the default collection.
eval "$(printf 'test-password' | gnome-keyring-daemon --unlock --components=secrets)"
dbus-update-activation-environment GNOME_KEYRING_CONTROL XDG_RUNTIME_DIR XDG_DATA_HOME 2>/dev/null || true
eval "$(gnome-keyring-daemon --start --components=secrets)"
export GNOME_KEYRING_CONTROL
"$check"
