#!/bin/bash
# Dictating into Firefox ESR with the real tovik program. Firefox tells assistive technology (and so
# Tovik) about its controls only when the desktop's accessibility switch says so, and reads it when it
# starts: the switch is turned on first, through the program's own command (tovik-cmd
# turn_on_accessibility, as the first-run setup does). Then the focused text area reads as editable at
# the key-down, the words land in it, and the old clipboard comes back once Firefox has read them.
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
[ "$(switch IsEnabled)" = "(<false>,)" ] || fail "the switch was on already: $(switch IsEnabled)"
mkdir -p "$ROAD_WORK/cmd"
"$TOVIK_CMD" --data "$ROAD_WORK/cmd" turn_on_accessibility >"$ROAD_WORK/cmd.out" 2>&1 ||
  fail "turn_on_accessibility: $(cat "$ROAD_WORK/cmd.out")"
[ "$(switch IsEnabled)" = "(<true>,)" ] || fail "the switch is $(switch IsEnabled) after turning it on"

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

echo "PASS"
