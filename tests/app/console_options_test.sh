#!/bin/sh
# "tovik --help" and "tovik --version" print and exit 0 with no display, touching no data folder and no
# running Tovik.  usage: console_options_test.sh TOVIK
set -eu
tovik=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
unset DISPLAY WAYLAND_DISPLAY
export TOVIK_DATA_DIR="$tmp/data" XDG_RUNTIME_DIR="$tmp/run"
mkdir -m 700 "$tmp/run"
fail() { echo "FAIL: $*" >&2; exit 1; }

"$tovik" --version >"$tmp/version.out" 2>"$tmp/version.err" || fail "--version exit code $? ($(cat "$tmp/version.err"))"
grep -qx 'Tovik [0-9][0-9.]*' "$tmp/version.out" || fail "--version printed: $(cat "$tmp/version.out")"
"$tovik" --help >"$tmp/help.out" 2>"$tmp/help.err" || fail "--help exit code $? ($(cat "$tmp/help.err"))"
head -1 "$tmp/help.out" | grep -q '^Usage: tovik ' || fail "--help printed: $(cat "$tmp/help.out")"
grep -q -- '--transcribe' "$tmp/help.out" || fail "--help names no --transcribe"
[ ! -e "$TOVIK_DATA_DIR" ] || fail "the data folder was made"
[ -z "$(ls -A "$tmp/run")" ] || fail "left in the runtime folder: $(ls -A "$tmp/run")"
echo ok
