#!/bin/bash
# The program's dictation road under Wine: the application started as the program starts it, on the Win32
# backends, with stand-ins for the page shell's windows (windows_dictation_check). Right Alt held over
# notepad (through the X server) while espeak-ng's "hello world" plays into the virtual microphone: the
# engine's key decision, the WASAPI capture, the stand-in speech model, the rule-based tidy-up and the
# paste (clipboard, SendInput) put "Hello world" into notepad and the old clipboard back; the indicator's
# stand-in saw "listening" then "pasted", the log and the history record the zib, and the program still
# runs after it.
# usage (under xvfb-run): wine_dictation_e2e.sh windows_dictation_check.exe platform_windows_check.exe MODELS_DIR
set -euo pipefail
ROAD=$1
CHECK=$2
MODELS=$3
HERE=$(cd "$(dirname "$0")" && pwd)
[ -f "$MODELS/fake-nemo/tokens.txt" ] || { echo "SKIP: no stand-in models in $MODELS"; exit 77; }
source "$HERE/wine_prefix.sh"
source "$HERE/../../e2e/pulse_virtual_mic.sh"
RUN=
cleanup() {
  [ -n "$RUN" ] && kill "$RUN" 2>/dev/null || true
  pulse_cleanup
  wine_cleanup
}
trap cleanup EXIT
data=$WORK/data
road_fail() {
  echo "--- log"; cat "$data/tovik.log" 2>/dev/null || true
  echo "--- errors"; cat "$WORK/road.err" 2>/dev/null || true
  # The level meter's events (about 30 a second) left out.
  grep -av '^emit chip chip-level ' "$WORK/road" >"$WORK/road.shown" || true
  fail "$1" "$WORK/road.shown"
}

# The data folder: the stand-in speech model where the program keeps its model, rules-only tidy-up, the
# chat service on a loopback port nothing listens on, the update feed likewise.
install_stand_in_models "$data" "$MODELS"
printf '{"useLLM": false, "onboarded": true, "velmoURL": "http://127.0.0.1:9/v1/chat/completions"}' >"$data/config.json"
TOVIK_DATA_DIR=$(winpath "$data")
export TOVIK_DATA_DIR
export TOVIK_UPDATE_FEED_URL=https://127.0.0.1:9/windows/latest.json
espeak-ng -w "$WORK/speech.wav" "hello world"

wine notepad >/dev/null 2>&1 &
for i in $(seq 1 100); do
  wine "$CHECK" foreground 2>/dev/null | grep -qx 'class Notepad' && break
  sleep 0.1
done

wine "$ROAD" 60 >"$WORK/road" 2>"$WORK/road.err" &
RUN=$!
wait_line "$WORK/road" '^setup done' 60 || road_fail "setup did not finish"
wait_line "$WORK/road" '^emit main model-state {"kind":"ready"}' 60 || road_fail "the speech model did not become ready"
wine "$CHECK" foreground 2>/dev/null | grep -qx 'class Notepad' || road_fail "notepad is not in front"
wine "$CHECK" clipboard-set "old clipboard" >/dev/null 2>&1 || road_fail "the clipboard could not be set"
sleep 0.5

xdotool keydown Alt_R
wait_line "$WORK/road" '^emit chip chip {.*"state":"listening"' 10 || { xdotool keyup Alt_R; road_fail "no listening indicator on Right Alt"; }
paplay "$WORK/speech.wav"
sleep 0.3
xdotool keyup Alt_R
wait_line "$WORK/road" '^emit chip chip {.*"state":"pasted"' 30 || road_fail "the indicator never said pasted"
wait_line "$data/tovik.log" 'rules → Notepad$' 10 || road_fail "no pasted zib line in the log"
sleep 0.3
wine "$CHECK" notepad-text >"$WORK/notepad" 2>/dev/null
expect_line "$WORK/notepad" "notepad Hello world"
# The clipboard the user had comes back once notepad has read the pasted text.
for i in $(seq 1 20); do
  wine "$CHECK" clipboard-read >"$WORK/clipboard" 2>/dev/null || true
  grep -aqxF "clipboard old clipboard" "$WORK/clipboard" && break
  sleep 0.25
done
expect_line "$WORK/clipboard" "clipboard old clipboard"
grep -aq '"raw":"hello world"' "$data/history.jsonl" || road_fail "history lacks the raw text"
grep -aq '"text":"Hello world"' "$data/history.jsonl" || road_fail "history lacks the tidied text"
# The program still runs after the zib.
sleep 2
kill -0 "$RUN" 2>/dev/null && ! grep -aq 'CRASH\|Unhandled' "$WORK/road.err" || road_fail "the program ended after the zib"
grep -a '^emit chip chip \|^window ' "$WORK/road"
grep -a 'zib: ' "$data/tovik.log"
cat "$WORK/notepad"
echo "PASS"
