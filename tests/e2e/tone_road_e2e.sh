#!/bin/bash
# Dictation that listens: the real tovik program with the tone stand-in transducer (four pitches heard
# as "do", "re", "mi", "fa"), a 48 kHz WAV of tones played into the virtual microphone while the talk
# key is held. The first and the last tone must come back in the pasted text and in history.
#   xvfb-run -a dbus-run-session -- tone_road_e2e.sh TOVIK TEXT_TARGET TONE_MODEL_DIR
set -euo pipefail
TOVIK=$1
TARGET=$2
FAKE_MODEL=$3
HERE=$(cd "$(dirname "$0")" && pwd)
source "$HERE/pulse_virtual_mic.sh"
export ROAD_WORK=$(mktemp -d /tmp/tovik-tones.XXXXXX)
source "$HERE/main_road_lib.sh"
trap road_cleanup EXIT

# do re mi fa: 0.45 s each with 0.25 s gaps, 48 kHz, 16-bit mono; the first tone starts at once.
ROAD_WAV=$ROAD_WORK/tones.wav
python3 - "$ROAD_WAV" <<'PY'
import math, struct, sys, wave
rate, out = 48000, []
for hz in (300, 750, 1600, 3400):
    out += [0.3 * math.sin(2 * math.pi * hz * i / rate) for i in range(int(0.45 * rate))]
    out += [0.0] * int(0.25 * rate)
with wave.open(sys.argv[1], "wb") as w:
    w.setnchannels(1); w.setsampwidth(2); w.setframerate(rate)
    w.writeframes(b"".join(struct.pack("<h", int(s * 32767)) for s in out))
PY
export ROAD_WAV

echo "== tones into the microphone: first and last come back"
road_start tones '{"useLLM": false, "onboarded": true, "velmoURL": "'"$(dead_url)"'"}'
road_zib
road_wait_log ' → Text_target$' 15 >/dev/null || fail "no pasted zib line"
raw=$(history_field raw)
case "$raw" in
  "do "*" fa") echo "heard: $raw" ;;
  *) fail "history raw is \"$raw\", not from \"do\" to \"fa\"" ;;
esac
road_wait_target 'text: Do .*fa' 10 || fail "the text field did not get the tones' words"
road_stop
echo "PASS"
