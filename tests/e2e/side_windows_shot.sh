#!/bin/bash
# Shows the indicator and a top notice over a focused text field and takes a screenshot; checks that
# the text field keeps the keyboard focus (a typed word still reaches it).
# usage: xvfb-run -a -s "-screen 0 1280x720x24" dbus-run-session -- side_windows_shot.sh PROBE TEXT_TARGET OUT.png
set -euo pipefail
# Xvfb has no GL: WebKit draws without its accelerated compositing.
export WEBKIT_DISABLE_COMPOSITING_MODE=1
probe=$1
target=$2
out=$3
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT

"$target" >"$work/target.log" 2>&1 &
for _ in $(seq 100); do grep -q '^ready' "$work/target.log" && break; sleep 0.1; done
grep -q '^ready' "$work/target.log" || { echo "the text field never got the focus"; exit 1; }
field=$(xdotool getwindowfocus)
eval "$(xdotool getwindowgeometry --shell "$field")"
echo "text field window $field at $X,$Y"

"$probe" $((X + 60)) $((Y + 20)) 4 >"$work/probe.log" 2>&1 &
for _ in $(seq 100); do grep -q '^shown' "$work/probe.log" && break; sleep 0.1; done
grep -q '^shown' "$work/probe.log" || { cat "$work/probe.log"; echo "the probe never showed its windows"; exit 1; }

focus=$(xdotool getwindowfocus)
[ "$focus" = "$field" ] || { echo "focus moved from $field to $focus"; exit 1; }
xdotool type --delay 20 "still here"
sleep 0.3
grep -q '^text: still here$' "$work/target.log" || { cat "$work/target.log"; echo "typing no longer reaches the field"; exit 1; }
import -window root "$out"
echo "focus kept by $field; screenshot in $out"
