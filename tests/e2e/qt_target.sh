#!/bin/bash
# A Qt application as a paste target: FeatherPad editing the empty file $QT_FILE (its settings in a
# folder of their own). Prints "ready" once its window has the keyboard focus; ends with FeatherPad.
# Ctrl+S saves what it holds to the file.
set -u
dir=$(mktemp -d /tmp/tovik-qt.XXXXXX)
: >"$QT_FILE"
XDG_CONFIG_HOME=$dir featherpad "$QT_FILE" >"$dir/featherpad.out" 2>&1 &
app=$!
trap 'kill $app 2>/dev/null; rm -rf "$dir"' EXIT TERM
w=
for _ in $(seq 100); do
  w=$(xdotool search --onlyvisible --class featherpad 2>/dev/null | tail -n1)
  [ -n "$w" ] && break
  sleep 0.1
done
[ -n "$w" ] || { echo "no FeatherPad window" >&2; exit 1; }
sleep 0.5
xdotool windowfocus --sync "$w"
echo ready
wait $app
