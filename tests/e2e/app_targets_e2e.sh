#!/bin/bash
# Dictating into Firefox ESR and a Qt application (FeatherPad) with the real tovik program. These
# toolkits tell assistive technology (and so Tovik) about their controls only when the desktop's
# accessibility switch says so, and read it when they start: the switch is turned on first, through the
# program's own command (tovik-cmd turn_on_accessibility, as the first-run setup does), which also names
# the accessibility bus on the display (the root window's AT_SPI_BUS) for Qt 5; Tovik names it again at
# its own start. Then, in each: the focused text area reads as editable at the key-down, the words land
# in it, and the old clipboard comes back once the application has read the pasted text.
# Run under a display and a session bus:
#   xvfb-run -a dbus-run-session -- app_targets_e2e.sh TOVIK TOVIK_CMD FAKE_MODEL_DIR
set -euo pipefail
TOVIK=$1
TOVIK_CMD=$2
FAKE_MODEL=$3
HERE=$(cd "$(dirname "$0")" && pwd)
# What the switch writes into the desktop's settings stays in this session.
export GSETTINGS_BACKEND=memory
source "$HERE/pulse_virtual_mic.sh"
export ROAD_WORK=$(mktemp -d /tmp/tovik-apps-road.XXXXXX)
source "$HERE/main_road_lib.sh"
trap road_cleanup EXIT

espeak-ng -w "$ROAD_WORK/hello.wav" "hello world"
CONFIG='{"useLLM": false, "onboarded": true, "tourSeen": true, "velmoURL": "'"$(dead_url)"'"}'

switch() {
  gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus \
    --method org.freedesktop.DBus.Properties.Get org.a11y.Status "$1" 2>/dev/null
}
wait_for 10 switch IsEnabled || fail "no accessibility bus"
# A desktop session always has X clients: one that stays keeps Xvfb from resetting (and so wiping the
# root window's properties) whenever the last other client leaves. The bus launcher may have named the
# bus on the display already: the name is taken away, so that tovik-cmd's naming is what is seen.
xprop -root -spy AT_SPI_BUS >"$ROAD_WORK/bus-name.spy" 2>&1 &
spy=$!
wait_for 5 test -s "$ROAD_WORK/bus-name.spy" || fail "xprop did not reach the display"
xprop -root -remove AT_SPI_BUS
[ "$(switch IsEnabled)" = "(<false>,)" ] || fail "the switch was on already: $(switch IsEnabled)"
mkdir -p "$ROAD_WORK/cmd"
"$TOVIK_CMD" --data "$ROAD_WORK/cmd" turn_on_accessibility >"$ROAD_WORK/cmd.out" 2>&1 ||
  fail "turn_on_accessibility: $(cat "$ROAD_WORK/cmd.out")"
[ "$(switch IsEnabled)" = "(<true>,)" ] || fail "the switch is $(switch IsEnabled) after turning it on"
a11y_address=$(gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus --method org.a11y.Bus.GetAddress |
  sed "s/^('//; s/',)\$//")
bus_named() { [ "$(xprop -root AT_SPI_BUS 2>/dev/null)" = "AT_SPI_BUS(STRING) = \"$a11y_address\"" ]; }
bus_named || fail "the display does not name the accessibility bus: $(xprop -root AT_SPI_BUS 2>&1)"

old_clipboard() {
  printf 'old clipboard' | xclip -selection clipboard
  wait_for 5 clipboard_is "old clipboard" || fail "xclip did not take the clipboard"
}

echo "== Firefox ESR: a text area"
export FIREFOX_WORK=$ROAD_WORK/firefox
TARGET=$HERE/firefox_target.sh ROAD_TARGET_WAIT=90 road_start firefox "$CONFIG"
old_clipboard
road_zib Editable
road_wait_target 'text: Hello world' 20 || fail "the text area did not get \"Hello world\""
road_log_has 'focus: Editable, ' || fail "the text area was not seen as editable"
wait_for 10 clipboard_is "old clipboard" || fail "old clipboard not back (now \"$(clipboard_text)\")"
history_is text "Hello world" || fail "history text is \"$(history_field text)\""
echo "zib: $(grep -a ' → ' "$ROAD_DIR/data/tovik.log" | tail -n1)"
road_stop

echo "== FeatherPad (Qt): its text editor"
# Tovik names the bus at its start as well (a new login finds the switch on but the display bare).
xprop -root -remove AT_SPI_BUS
export QT_FILE=$ROAD_WORK/qt.txt
TARGET=$HERE/qt_target.sh ROAD_TARGET_WAIT=60 road_start qt "$CONFIG"
road_log_has 'accessibility: the bus is named on the display' || fail "tovik did not name the accessibility bus"
old_clipboard
road_zib Editable
wait_for 10 clipboard_is "old clipboard" || fail "old clipboard not back (now \"$(clipboard_text)\")"
saved() {
  xdotool key --clearmodifiers ctrl+s
  sleep 0.3
  [ "$(tr -d '\n' <"$QT_FILE")" = "Hello world" ]
}
wait_for 10 saved || fail "FeatherPad saved \"$(cat -v "$QT_FILE")\", not \"Hello world\""
history_is text "Hello world" || fail "history text is \"$(history_field text)\""
echo "zib: $(grep -a ' → ' "$ROAD_DIR/data/tovik.log" | tail -n1)"
road_stop
kill $spy 2>/dev/null || true

echo "PASS"
