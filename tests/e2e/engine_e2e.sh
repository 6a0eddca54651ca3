#!/bin/bash
# Desktop end-to-end test of the talk key, the microphone and the engine. Run under
#   xvfb-run -a dbus-run-session -- tests/e2e/engine_e2e.sh path/to/engine_driver
# xdotool holds Right Alt around speech played into a virtual microphone (a hold of about 1.5 s must give
# a capture of that length with a clear peak), around silence ("Can't hear you"), and while the
# microphone is taken away ("Lost the mic"), then with only the speaker's monitor left ("No mic found":
# a monitor is never recorded as a microphone).
set -euo pipefail
DRIVER=$1
HERE=$(cd "$(dirname "$0")" && pwd)
source "$HERE/pulse_virtual_mic.sh"
WORK=$(mktemp -d /tmp/tovik-e2e.XXXXXX)
DRIVER_PID=
cleanup() {
  exec 3>&- 2>/dev/null || true
  [ -n "$DRIVER_PID" ] && kill "$DRIVER_PID" 2>/dev/null || true
  pulse_cleanup
  rm -rf "$WORK"
}
trap cleanup EXIT

fail() { echo "FAIL: $*"; echo "--- driver output"; cat "$WORK/out" || true; echo "--- log"; cat "$WORK/data/tovik.log" || true; exit 1; }

# Waits until the driver has printed a line matching $1 (at most $2 seconds); prints the line.
wait_line() {
  local pattern=$1 limit=${2:-5} i
  for i in $(seq 1 $((limit * 20))); do
    if grep -aq -- "$pattern" "$WORK/out"; then grep -a -- "$pattern" "$WORK/out" | tail -n1; return 0; fi
    sleep 0.05
  done
  return 1
}

espeak-ng -w "$WORK/speech.wav" "hello world, this is a dictation test"
mkdir -p "$WORK/data"
mkfifo "$WORK/stdin"
TOVIK_DATA_DIR=$WORK/data TOVIK_ACCEPT_SYNTHETIC_KEYS=1 "$DRIVER" <"$WORK/stdin" >"$WORK/out" 2>"$WORK/err" &
DRIVER_PID=$!
exec 3>"$WORK/stdin"
wait_line '^ready' 10 >/dev/null || fail "driver did not start"

# 1. Speech: hold Right Alt for about 1.5 s while the WAV plays into the virtual microphone.
t0=$(date +%s.%N)
xdotool keydown Alt_R
paplay "$WORK/speech.wav" &
PLAY=$!
sleep 1.5
xdotool keyup Alt_R
t1=$(date +%s.%N)
wait $PLAY || true
line=$(wait_line '^capture' 5) || fail "no capture after the speech zib"
held=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }')
echo "speech zib: $line (held $held s)"
seconds=$(sed -n 's/.*seconds=\([0-9.]*\).*/\1/p' <<<"$line")
peak=$(sed -n 's/.*peak=\([0-9.]*\).*/\1/p' <<<"$line")
awk -v s="$seconds" -v h="$held" 'BEGIN { d = s - h; if (d < 0) d = -d; exit !(d < 0.5) }' ||
  fail "capture of $seconds s for a hold of $held s"
awk -v p="$peak" 'BEGIN { exit !(p > 0.01) }' || fail "speech peak $peak is silent"
grep -q 'mic=VirtualMic$' <<<"$line" || fail "capture did not come from the virtual microphone"
grep -aq '^chip listening' "$WORK/out" || fail "no listening chip"
# The marker key: one press and release of a key code without symbols, between Alt's press and release.
# (xdotool may press a modifier of its own around Alt_R: every key down before the marker must still be
# down until after it.)
grep -a '^xkey ' "$WORK/out" | awk '{ ev[NR] = $2; code[NR] = $3 }
  END {
    for (i = 2; i < NR; i++) if (ev[i] == "down" && ev[i + 1] == "up" && code[i] == code[i + 1]) { m = i; break }
    if (!m) exit 1
    for (j = 1; j < m; j++) if (ev[j] == "down") {
      released = 0
      for (k = m + 2; k <= NR; k++) if (ev[k] == "up" && code[k] == code[j]) released = 1
      if (!released) exit 1
    }
  }' || fail "no marker key between the press and release of the talk key"

# 2. Silence: a hold of 1 s with nothing playing.
sleep 0.3
: >"$WORK/out"
xdotool keydown Alt_R
sleep 1
xdotool keyup Alt_R
wait_line "^chip problem Can't hear you" 5 >/dev/null || fail "silence did not give Can't hear you"
grep -aq '^capture' "$WORK/out" && fail "silence reached the pipeline"

# 3. The microphone goes away mid-zib.
sleep 0.3
: >"$WORK/out"
xdotool keydown Alt_R
sleep 0.6
pactl unload-module "$VIRTMIC_MODULE"
sleep 0.4
xdotool keyup Alt_R
wait_line '^chip problem Lost the mic' 5 >/dev/null || fail "removing the mic did not give Lost the mic"
grep -q 'zib: no sound from VirtualMic (Lost)' "$WORK/data/tovik.log" || fail "no Lost log line"

# 4. Only the sink's monitor is left, and speech plays into the sink: no microphone, nothing recorded.
pactl list short sources | grep -q 'virtmic_sink.monitor' || fail "the sink's monitor is gone"
sleep 0.3
: >"$WORK/out"
paplay "$WORK/speech.wav" &
PLAY=$!
xdotool keydown Alt_R
sleep 1
xdotool keyup Alt_R
wait $PLAY || true
wait_line '^chip problem No mic found' 5 >/dev/null || fail "a monitor-only server did not give No mic found"
grep -aq '^capture' "$WORK/out" && fail "the monitor was recorded"
grep -q 'mic: NoMic: No microphone found' "$WORK/data/tovik.log" || fail "no NoMic log line"
echo "PASS"
