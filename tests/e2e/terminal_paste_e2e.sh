#!/bin/bash
# Pasting into a terminal with the real tovik program: the talk key held while speech plays into the
# virtual microphone, the fake speech model ("hello world"), the rule-based tidy-up, then the paste
# into sakura (a VTE terminal) running `cat > FILE`: the terminal gets Ctrl+Shift+V and the file the
# words; the old clipboard comes back once the terminal has read them; the middle-click selection
# (PRIMARY) is left as the user had it.
# Run under a display and a session bus:
#   xvfb-run -a dbus-run-session -- terminal_paste_e2e.sh TOVIK FAKE_MODEL_DIR
set -euo pipefail
TOVIK=$1
FAKE_MODEL=$2
HERE=$(cd "$(dirname "$0")" && pwd)
source "$HERE/pulse_virtual_mic.sh"
export ROAD_WORK=$(mktemp -d /tmp/tovik-term-road.XXXXXX)
source "$HERE/main_road_lib.sh"
trap road_cleanup EXIT

espeak-ng -w "$ROAD_WORK/hello.wav" "hello world"
export TERM_FILE=$ROAD_WORK/term.txt
TARGET=$HERE/terminal_target.sh
road_start terminal '{"useLLM": false, "onboarded": true, "tourSeen": true, "velmoURL": "'"$(dead_url)"'"}'
printf 'old clipboard' | xclip -selection clipboard
printf 'user selection' | xclip -selection primary
wait_for 5 clipboard_is "old clipboard" || fail "xclip did not take the clipboard"

road_zib Editable
term_holds() { [ "$(cat "$TERM_FILE")" = "Hello world" ]; }
wait_for 10 term_holds || fail "the terminal's cat wrote \"$(cat -v "$TERM_FILE")\", not \"Hello world\""
road_log_has 'focus: Editable, terminal' || fail "the terminal was not seen as an editable terminal"
road_wait_log ' → Sakura$' 10 >/dev/null || fail "no pasted zib line naming Sakura"
wait_for 5 clipboard_is "old clipboard" || fail "old clipboard not back (now \"$(clipboard_text)\")"
primary=$(timeout 3 xclip -selection primary -o 2>/dev/null || true)
[ "$primary" = "user selection" ] || fail "PRIMARY holds \"$primary\", not the user's selection"
history_is text "Hello world" || fail "history text is \"$(history_field text)\""
history_is app "Sakura" || fail "history app is \"$(history_field app)\""
road_stop
echo "PASS"
