#!/bin/bash
# The recognition library from its Windows package under Wine, on the Win32 backends:
# 1. a WAV file of espeak-ng saying "hello world" gives "hello world" with the stand-in model, the text
#    the Linux build's recognizer gives for it;
# 2. the talk-key road: Right Alt held over notepad while the speech plays into the virtual microphone
#    (keyboard hook, WASAPI through Wine's PulseAudio driver) puts the recognized text into notepad
#    (clipboard and Ctrl+V through SendInput).
# usage (under xvfb-run): wine_road_e2e.sh windows_road_check.exe platform_windows_check.exe FAKE_MODEL_DIR
set -euo pipefail
ROAD=$1
CHECK=$2
MODEL=$3
HERE=$(cd "$(dirname "$0")" && pwd)
[ -f "$MODEL/tokens.txt" ] || { echo "SKIP: no stand-in model in $MODEL"; exit 77; }
source "$HERE/wine_prefix.sh"
source "$HERE/../../e2e/pulse_virtual_mic.sh"
trap 'pulse_cleanup; wine_cleanup' EXIT
MODELW=$(winpath "$MODEL")

# 1. The WAV file.
espeak-ng -w "$WORK/hello.wav" "hello world"
wine "$ROAD" transcribe "$MODELW" "$(winpath "$WORK/hello.wav")" >"$WORK/trial" 2>"$WORK/trial.err" ||
  fail "transcribe failed ($(tail -3 "$WORK/trial.err"))" "$WORK/trial"
expect_line "$WORK/trial" "text hello world"

# 2. The road into notepad.
wine notepad >/dev/null 2>&1 &
for i in $(seq 1 100); do
  wine "$CHECK" foreground 2>/dev/null | grep -qx 'class Notepad' && break
  sleep 0.1
done
espeak-ng -w "$WORK/speech.wav" "hello world"
wine "$ROAD" road "$MODELW" 25 >"$WORK/road" 2>"$WORK/road.err" &
RUN=$!
wait_line "$WORK/road" '^road ready' 30 || fail "the road didn't start" "$WORK/road"
sleep 0.5
xdotool keydown Alt_R
wait_line "$WORK/road" '^recording ' 10 || { xdotool keyup Alt_R; fail "no capture on Right Alt" "$WORK/road"; }
paplay "$WORK/speech.wav"
sleep 0.3
xdotool keyup Alt_R
wait_line "$WORK/road" '^pasted ' 30 || fail "nothing was pasted" "$WORK/road"
expect_line "$WORK/road" "pasted hello world"
sleep 0.3
wine "$CHECK" notepad-text >"$WORK/notepad" 2>/dev/null
expect_line "$WORK/notepad" "notepad hello world"
kill "$RUN" 2>/dev/null || true
cat "$WORK/trial" "$WORK/road" "$WORK/notepad"
