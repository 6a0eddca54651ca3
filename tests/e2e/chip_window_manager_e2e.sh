#!/bin/bash
# The indicator of the real program under a window manager (openbox) on a screen without a compositing
# manager: while the talk key is held over a text field, a screenshot of the screen where the indicator
# window lies shows the pill and what is below it, never the window's unpainted area (black), both just
# after the pill arrived (0.85 s) and while it stays (3.5 s); and the pill itself does show. The root
# window is white, so every black pixel there is the indicator's.
# Run under a display with a white root and a session bus:
#   xvfb-run -a -s "-screen 0 1280x720x24 -wr" dbus-run-session -- chip_window_manager_e2e.sh \
#     TOVIK TEXT_TARGET FAKE_MODEL_DIR SCREEN_BLACK
set -euo pipefail
TOVIK=$1
TARGET=$2
FAKE_MODEL=$3
SCREEN_BLACK=$4
HERE=$(cd "$(dirname "$0")" && pwd)
source "$HERE/pulse_virtual_mic.sh"
export ROAD_WORK=$(mktemp -d /tmp/tovik-chip.XXXXXX)
source "$HERE/main_road_lib.sh"
WM_PID=
chip_cleanup() {
  xdotool keyup Alt_R 2>/dev/null || true
  road_cleanup
  [ -n "$WM_PID" ] && kill "$WM_PID" 2>/dev/null || true
}
trap chip_cleanup EXIT

# The window manager, and nothing that composites; started again while the display was not yet
# answering.
wm_running() { xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id'; }
for _ in 1 2 3; do
  wait_for 10 xprop -root || fail "the display does not answer"
  HOME=$ROAD_WORK openbox --sm-disable >"$ROAD_WORK/openbox.log" 2>&1 &
  WM_PID=$!
  wait_for 20 wm_running && break
  kill "$WM_PID" 2>/dev/null || true
  WM_PID=
done
[ -n "$WM_PID" ] || fail "openbox did not start: $(cat "$ROAD_WORK/openbox.log")"

road_start chip '{"useLLM": false, "onboarded": true, "velmoURL": "'"$(dead_url)"'"}'

chip_window() { xdotool search --onlyvisible --name '^Tovik indicator$' 2>/dev/null | head -n1; }
now() { date +%s.%N; }

xdotool keydown Alt_R
chip=
for _ in $(seq 1 100); do
  chip=$(chip_window) || true
  [ -n "$chip" ] && break
  sleep 0.05
done
[ -n "$chip" ] || fail "the indicator did not show while the talk key was held"
shown=$(now)

# Sleeps until $1 seconds after the indicator showed.
sleep_until() { sleep "$(python3 -c 'import sys; print(max(0.0, float(sys.argv[1]) + float(sys.argv[2]) - float(sys.argv[3])))' "$shown" "$1" "$(now)")"; }

for at in 0.85 3.5; do
  sleep_until "$at"
  read -r _ black _ total < <("$SCREEN_BLACK" "$chip")
  echo "at ${at} s: $black of $total pixels black where the indicator lies"
  [ "$total" -gt 0 ] || fail "the indicator lies off the screen"
  [ $((black * 100)) -le $((total * 3)) ] || fail "at ${at} s the indicator shows black over the text field ($black of $total pixels)"
done
# Shown at all: the pill is in the window's shape.
pill_shown() { xwininfo -shape -id "$chip" | grep -Eq 'Window shape extents: +[1-9][0-9]*x[1-9]'; }
wait_for 10 pill_shown || fail "the pill never showed: $(xwininfo -shape -id "$chip" | grep -i 'shape extents')"
xdotool keyup Alt_R
echo "PASS"
