#!/bin/bash
# The indicator and the notice of the real program as a new user meets them, under a window manager
# (openbox) on a screen without a compositing manager. A fresh data folder (not onboarded, so the
# first-run page is open), Tovik started as from the applications menu, a GTK dialog (zenity's entry)
# in front: while the talk key is held and speech plays (just after the pill arrived, 0.85 s, and later,
# 2.5 s) and while the pill says "Pasted", a screenshot where the indicator's window lies shows the
# pill and what is below it, never the window's unpainted area (black); the pill itself does show and
# the words reach the dialog. Then the next login (--background) shows its notice: the same holds for
# the notice's window. The root window is white, so every black pixel there is a side window's.
# Run under a display with a white root and a session bus:
#   xvfb-run -a -s "-screen 0 1280x800x24 -wr" dbus-run-session -- chip_window_manager_e2e.sh \
#     TOVIK FAKE_MODEL_DIR SCREEN_BLACK
set -euo pipefail
TOVIK=$1
FAKE_MODEL=$2
SCREEN_BLACK=$3
HERE=$(cd "$(dirname "$0")" && pwd)
TARGET=$HERE/dialog_target.sh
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

espeak-ng -w "$ROAD_WORK/hello.wav" "hello world"
now() { date +%s.%N; }
# Sleeps until $2 seconds after the moment $1.
sleep_until() { sleep "$(python3 -c 'import sys; print(max(0.0, float(sys.argv[1]) + float(sys.argv[2]) - float(sys.argv[3])))' "$1" "$2" "$(now)")"; }
visible_window() { xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n1; }
viewable() { xwininfo -id "$1" 2>/dev/null | grep -q 'IsViewable'; }
# Fails when more than 3 % of the screen where window $1 lies is black; $2 names the moment.
no_black() {
  local id=$1 what=$2 black total
  read -r _ black _ total < <("$SCREEN_BLACK" "$id" "$ROAD_WORK/shot.ppm")
  echo "$what: $black of $total pixels black where the window lies"
  [ "$total" -gt 0 ] || fail "$what: the window lies off the screen"
  if [ $((black * 100)) -gt $((total * 3)) ]; then
    # The look at the screen, kept where the caller asked.
    [ -n "${CHIP_SHOTS:-}" ] && cp "$ROAD_WORK/shot.ppm" "$CHIP_SHOTS/${what//[^a-z0-9.]/_}.ppm"
    fail "$what: the window shows black over what is below ($black of $total pixels, shape: $(shape_of "$id"))"
  fi
}
# Whether the window's shape holds a drawing at least $2 by $3 pixels (not the pixel of a window whose
# page shows nothing).
shows_drawing() {
  local extents
  extents=$(xwininfo -shape -id "$1" | sed -n 's/.*Window shape extents: *\([0-9]*\)x\([0-9]*\)[+-].*/\1 \2/p')
  [ -n "$extents" ] && read -r w h <<<"$extents" && [ "$w" -ge "$2" ] && [ "$h" -ge "$3" ]
}
shape_of() { xwininfo -shape -id "$1" | grep -i 'shape extents' || true; }

echo "== a new user: first-run page open, a GTK dialog in front"
# Only the chat service is pointed at loopback; everything else is as a new user has it.
ROAD_TOVIK_ARGS=
road_start newcomer '{"useLLM": false, "velmoURL": "'"$(dead_url)"'"}'
# The indicator's page loads once the main window has painted.
road_wait_log 'startup: main window painted' 60 >/dev/null || fail "the main window never painted"
[ -n "$(visible_window Tovik)" ] || fail "the first-run page is not open"
sleep 2
xdotool keydown Alt_R
chip=
for _ in $(seq 1 100); do
  chip=$(visible_window 'Tovik indicator') || true
  [ -n "$chip" ] && break
  sleep 0.05
done
[ -n "$chip" ] || fail "the indicator did not show while the talk key was held"
shown=$(now)
paplay "$ROAD_WORK/hello.wav" &
play=$!
for at in 0.85 2.5; do
  sleep_until "$shown" "$at"
  no_black "$chip" "listening, at ${at} s"
done
shows_drawing "$chip" 40 20 || fail "the pill does not show: $(shape_of "$chip")"
wait "$play" || true
xdotool keyup Alt_R
road_wait_log '^.*zib: .* → ' 20 >/dev/null || fail "no zib line after the talk key went up"
# "Pasted" shows for 0.8 s after the zib's line; its width settles in 0.24 s.
sleep 0.3
if viewable "$chip"; then
  no_black "$chip" "pasted"
  viewable "$chip" || echo "NOTE: the indicator hid during the look at \"Pasted\""
else
  echo "NOTE: the indicator had hidden before \"Pasted\" was looked at"
fi
xdotool key Return
road_wait_target 'Hello world' 10 || fail "the dialog did not get \"Hello world\": $(cat "$ROAD_DIR/target.out")"
road_stop

echo "== the next login: hidden start, its notice"
ROAD_TOVIK_ARGS=--background
road_launch
# The user is back at the desk: the notice waits for someone there.
for x in 500 520 540; do xdotool mousemove "$x" 400; sleep 0.2; done
notice=
for _ in $(seq 1 300); do
  notice=$(visible_window 'Tovik notice') || true
  [ -n "$notice" ] && break
  sleep 0.1
done
[ -n "$notice" ] || fail "no notice showed at the login start"
sleep 0.6
no_black "$notice" "the notice"
shows_drawing "$notice" 200 40 || fail "the notice's card does not show: $(shape_of "$notice")"
echo "PASS"
