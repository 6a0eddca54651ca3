#!/bin/bash
# The indicator and the notice on a screen without a compositing manager (plain Xvfb): each window's
# X shape follows what its page draws (smaller than the window), so no black margin shows around the
# pill and the card.
# usage: xvfb-run -a -s "-screen 0 1280x720x24" dbus-run-session -- side_windows_shape_e2e.sh PROBE
set -euo pipefail
# Xvfb has no GL: WebKit draws without its accelerated compositing.
export WEBKIT_DISABLE_COMPOSITING_MODE=1
probe=$1
work=$(mktemp -d)
pid=
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT
fail() { echo "FAIL: $1"; echo "--- probe log:"; cat "$work/probe.log"; exit 1; }

"$probe" 300 300 90 >"$work/probe.log" 2>&1 &
pid=$!
for _ in $(seq 100); do grep -q '^shown' "$work/probe.log" && break; sleep 0.1; done
grep -q '^shown' "$work/probe.log" || fail "the probe never showed its windows"
sleep 0.5

for title in "Tovik indicator" "Tovik notice"; do
  # The shape follows what the page reports it draws, which a loaded machine may take a while to send
  # (until then the window shows one pixel), and follows the pill's entrance frame by frame: the shape
  # is read once it has held still for half a second. The window is looked up again each time.
  id= info= extents= last= still=0
  deadline=$((SECONDS + 40))
  while [ $SECONDS -lt $deadline ]; do
    id=$(xdotool search --name "^$title\$" 2>/dev/null | head -n1) || true
    [ -n "$id" ] || { sleep 0.1; continue; }
    info=$(xwininfo -shape -id "$id" 2>/dev/null) || { sleep 0.1; continue; }
    # "Window shape extents:  103x26+2+9"
    extents=$(sed -n 's/.*Window shape extents: *\([0-9]*\)x\([0-9]*\)[+-].*/\1 \2/p' <<<"$info")
    if [ -n "$extents" ] && [ "$extents" != "1 1" ] && [ "$extents" = "$last" ]; then
      still=$((still + 1))
      [ "$still" -ge 5 ] && break
    else
      still=0
    fi
    last=$extents
    sleep 0.1
  done
  [ -n "$id" ] || fail "no window \"$title\""
  width=$(awk '/^  Width:/ { print $2 }' <<<"$info")
  height=$(awk '/^  Height:/ { print $2 }' <<<"$info")
  [ -n "$extents" ] || { echo "$info"; fail "\"$title\" has no shape on a screen without compositing"; }
  read -r shape_w shape_h <<<"$extents"
  echo "$title: window ${width}x${height}, shape extents ${shape_w}x${shape_h}"
  [ "$shape_w" -gt 0 ] && [ "$shape_h" -gt 0 ] || fail "\"$title\" is shaped away entirely"
  [ $((shape_w * shape_h)) -lt $((width * height)) ] || fail "\"$title\" shape covers its whole window"
  # The indicator's shape is its pill, as its page reports it: one line, 26 pixels high.
  [ "$title" != "Tovik indicator" ] || [ "$shape_h" -eq 26 ] || fail "the indicator's shape is ${shape_h} pixels high, not the pill's 26"
done
echo "PASS"
