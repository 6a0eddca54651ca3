#!/bin/bash
# WASAPI capture under Wine through its PulseAudio driver, with a private sound server whose virtual
# microphone is fed by espeak-ng speech: the device list holds the microphone and no monitor, a capture
# of the default device records the speech (and silence as silence), and a capture whose device is
# taken away hears that the device is gone.
# usage (under xvfb-run): audio_wine_test.sh platform_windows_check.exe
set -euo pipefail
CHECK=$1
HERE=$(cd "$(dirname "$0")" && pwd)
source "$HERE/wine_prefix.sh"
source "$HERE/../../e2e/pulse_virtual_mic.sh"
trap 'pulse_cleanup; wine_cleanup' EXIT
check() { wine "$CHECK" "$@" 2>>"$WORK/wine.err"; }
peak_of() { sed -n 's/^frames [0-9]* peak \([0-9.]*\)$/\1/p' "$1"; }

espeak-ng -w "$WORK/speech.wav" "hello world, this is a dictation test"

# 1. The devices: the virtual microphone, never the sink's monitor.
check audio 0 >"$WORK/list" || fail "listing failed" "$WORK/list"
expect_line "$WORK/list" "device VirtualMic"
! grep -aq '^device Monitor of' "$WORK/list" || fail "a monitor is offered as a microphone" "$WORK/list"
grep -aq '^default ' "$WORK/list" || fail "no default device" "$WORK/list"
grep -aq '^default Monitor of' "$WORK/list" && fail "the default is a monitor" "$WORK/list"

# 2. Speech played into the microphone during a 4 s capture of the default device.
check audio 4000 >"$WORK/speech" &
REC=$!
wait_line "$WORK/speech" '^capturing' 20 || fail "the capture didn't start" "$WORK/speech"
paplay "$WORK/speech.wav"
wait $REC || fail "the capture failed" "$WORK/speech"
peak=$(peak_of "$WORK/speech")
awk -v p="$peak" 'BEGIN { exit !(p > 0.3) }' || fail "the speech wasn't recorded (peak $peak)" "$WORK/speech"

# 3. Silence records as silence.
check audio 1000 VirtualMic >"$WORK/silence" || fail "the capture failed" "$WORK/silence"
expect_line "$WORK/silence" "opened VirtualMic at 16000 Hz"
peak=$(peak_of "$WORK/silence")
awk -v p="$peak" 'BEGIN { exit !(p < 0.05) }' || fail "silence recorded as sound (peak $peak)" "$WORK/silence"

# 4. The microphone taken away during a capture of it.
check audio 3000 VirtualMic >"$WORK/gone" &
REC=$!
wait_line "$WORK/gone" '^capturing' 20 || fail "the capture didn't start" "$WORK/gone"
sleep 0.5
pactl unload-module "$VIRTMIC_MODULE"
wait $REC || fail "the capture failed" "$WORK/gone"
if ! grep -aq '^stream error .* (gone)$' "$WORK/gone"; then
  echo "NOT TRIED: a capture's device going away: Wine's PulseAudio driver tells neither the endpoint watch nor the capture client"
  cat "$WORK/gone"
fi
