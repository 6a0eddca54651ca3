#!/bin/bash
# Sourced by the main-road test and benchmark, after pulse_virtual_mic.sh, with ROAD_WORK set to a fresh
# folder: starts the accessibility bus, runs the real tovik program with its own data folder and the GTK
# text target, holds the talk key (Right Alt) around speech, and reads the log, the target's output,
# the clipboard and the history. Every wait has a limit in seconds.
ROAD_HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ROAD_TOVIK_PID=
ROAD_TARGET_PID=
ROAD_LLAMA_PID=
ROAD_DIR=

/usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
ROAD_ATSPI_PID=$!
export NO_AT_BRIDGE=0 GTK_A11Y=atspi

road_cleanup() {
  road_stop 2>/dev/null || true
  [ -n "$ROAD_LLAMA_PID" ] && kill "$ROAD_LLAMA_PID" 2>/dev/null || true
  kill "$ROAD_ATSPI_PID" 2>/dev/null || true
  wait $ROAD_LLAMA_PID $ROAD_ATSPI_PID 2>/dev/null || true
  pulse_cleanup || true
  # A child that outlived its kill may still be writing caches below the work folder: never let the
  # clean-up decide the test's result.
  rm -rf "$ROAD_WORK" 2>/dev/null || true
}

fail() {
  echo "FAIL: $*"
  if [ -n "$ROAD_DIR" ]; then
    echo "--- tovik.log"; cat "$ROAD_DIR/data/tovik.log" 2>/dev/null || true
    echo "--- tovik output"; cat "$ROAD_DIR/tovik.out" 2>/dev/null || true
    echo "--- text target"; cat "$ROAD_DIR/target.out" 2>/dev/null || true
    echo "--- history"; cat "$ROAD_DIR/data/history.jsonl" 2>/dev/null || true
  fi
  [ -f "$ROAD_WORK/llama.log" ] && { echo "--- llama-server (tail)"; tail -n 20 "$ROAD_WORK/llama.log"; }
  exit 1
}

# Runs the command every 0.1 s until it succeeds, at most $1 seconds.
wait_for() {
  local limit=$1 i
  shift
  for i in $(seq 1 $((limit * 10))); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  return 1
}

# A loopback port nothing listens on right now.
free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
dead_url() { echo "http://127.0.0.1:$(free_port)/v1/chat/completions"; }
http_ok() { python3 -c 'import sys, urllib.request; urllib.request.urlopen(sys.argv[1], timeout=1)' "$1"; }

# The update check goes to a loopback port nobody listens on, never to the real feed.
ROAD_UPDATE_FEED=https://127.0.0.1:9/linux/latest.json

# Starts tovik on a fresh data folder $ROAD_WORK/<name>/data with the fake speech model and this
# config.json, waits until its speech model is ready, then starts the text target ($TARGET) and waits
# until its field has the focus (at most $ROAD_TARGET_WAIT seconds, 20 unless set). Tovik starts hidden,
# as at login (--background), unless ROAD_TOVIK_ARGS gives its arguments (empty: a start from the
# applications menu).
road_start() {
  local name=$1 config=$2
  ROAD_DIR=$ROAD_WORK/$name
  local data=$ROAD_DIR/data
  local model=$data/Models/sherpa-onnx-nemo-parakeet-tdt-0.6b-v3-int8
  mkdir -p "$model" "$ROAD_DIR/config" "$ROAD_DIR/share" "$ROAD_DIR/cache"
  for part in encoder decoder joiner; do cp "$FAKE_MODEL/$part.onnx" "$model/$part.int8.onnx"; done
  cp "$FAKE_MODEL/tokens.txt" "$model/tokens.txt"
  # The tiny CTC model beside it, so the install never reaches for the model host.
  local ctc=$data/Models/sherpa-onnx-nemo-parakeet_tdt_ctc_110m-en-36000-int8
  mkdir -p "$ctc" && cp "$(dirname "$FAKE_MODEL")/tiny-ctc/accept/"* "$ctc/"
  printf '%s' "$config" >"$data/config.json"
  road_launch
  road_start_target
}

# Starts tovik (again) on the data folder of the last road_start and waits until its speech model is
# ready.
road_launch() {
  local ready now
  ready=$(road_log_count 'parakeet: ready')
  TOVIK_DATA_DIR=$ROAD_DIR/data TOVIK_ACCEPT_SYNTHETIC_KEYS=1 XDG_CONFIG_HOME=$ROAD_DIR/config \
    TOVIK_UPDATE_FEED_URL=$ROAD_UPDATE_FEED \
    XDG_DATA_HOME=$ROAD_DIR/share XDG_CACHE_HOME=$ROAD_DIR/cache \
    NO_AT_BRIDGE=${ROAD_TOVIK_NO_AT_BRIDGE:-0} "$TOVIK" ${ROAD_TOVIK_ARGS---background} >>"$ROAD_DIR/tovik.out" 2>&1 &
  ROAD_TOVIK_PID=$!
  for _ in $(seq 1 600); do
    now=$(road_log_count 'parakeet: ready')
    [ "${now:-0}" -gt "${ready:-0}" ] && return 0
    sleep 0.05
  done
  fail "the speech model did not become ready"
}

# Starts the text target and waits until its field has the focus.
road_start_target() {
  "$TARGET" >"$ROAD_DIR/target.out" 2>"$ROAD_DIR/target.err" &
  ROAD_TARGET_PID=$!
  road_wait_target 'ready' "${ROAD_TARGET_WAIT:-20}" || fail "the text target did not get the focus"
}

road_stop() {
  if [ -n "$ROAD_TOVIK_PID" ]; then
    kill -TERM "$ROAD_TOVIK_PID" 2>/dev/null || true
    wait "$ROAD_TOVIK_PID" 2>/dev/null || true
    ROAD_TOVIK_PID=
  fi
  if [ -n "$ROAD_TARGET_PID" ]; then
    kill -TERM "$ROAD_TARGET_PID" 2>/dev/null || true
    wait "$ROAD_TARGET_PID" 2>/dev/null || true
    ROAD_TARGET_PID=
  fi
}

# Waits until tovik.log has a line matching the extended regex $1 (at most $2 seconds); prints it.
road_wait_log() {
  local pattern=$1 limit=${2:-5} i
  for i in $(seq 1 $((limit * 20))); do
    if grep -aqE -- "$pattern" "$ROAD_DIR/data/tovik.log" 2>/dev/null; then
      grep -aE -- "$pattern" "$ROAD_DIR/data/tovik.log" | tail -n1
      return 0
    fi
    sleep 0.05
  done
  return 1
}
road_log_has() { grep -aqE -- "$1" "$ROAD_DIR/data/tovik.log"; }
road_log_count() { grep -acE -- "$1" "$ROAD_DIR/data/tovik.log" 2>/dev/null || true; }

# Waits until the text target printed the whole line $1 (at most $2 seconds; $3 -F: $1 is literal).
road_wait_target() {
  local line=$1 limit=${2:-5} literal=${3:-}
  local i
  for i in $(seq 1 $((limit * 20))); do
    if [ "$literal" = -F ]; then
      grep -aqxF -- "$line" "$ROAD_DIR/target.out" && return 0
    else
      grep -aqx -- "$line" "$ROAD_DIR/target.out" && return 0
    fi
    sleep 0.05
  done
  return 1
}
road_target_has() { grep -aq -- "$1" "$ROAD_DIR/target.out"; }

# One zib: holds Right Alt while hello.wav (or $ROAD_WAV) plays (at least 0.5 s), then lets go (by the command in
# ROAD_KEYUP when set, else xdotool). Tovik reads the focus once, at the key-down, from the focus events
# it follows: the first press must see it as $1 (default Editable).
road_zib() {
  local want=${1:-Editable} before line
  before=$(road_log_count 'focus: ')
  xdotool keydown Alt_R
  for _ in $(seq 1 40); do
    [ "$(road_log_count 'focus: ')" -gt "$before" ] && break
    sleep 0.05
  done
  line=$(grep -a 'focus: ' "$ROAD_DIR/data/tovik.log" | tail -n1)
  if ! { [ "$(road_log_count 'focus: ')" -gt "$before" ] && grep -q "focus: $want," <<<"$line"; }; then
    xdotool keyup Alt_R
    fail "tovik saw the focus as \"${line#*focus: }\", not $want, at the key-down"
  fi
  paplay "${ROAD_WAV:-$ROAD_WORK/hello.wav}" &
  local play=$!
  sleep 0.5
  wait "$play" || true
  sleep 0.2
  ${ROAD_KEYUP:-xdotool keyup Alt_R}
}

clipboard_text() { timeout 3 xclip -selection clipboard -o 2>/dev/null; }
clipboard_is() { [ "$(clipboard_text)" = "$1" ]; }

# A field of the last record in history.jsonl.
history_field() {
  python3 -c 'import json, sys
lines = [l for l in open(sys.argv[1], encoding="utf-8") if l.strip()]
print(json.loads(lines[-1]).get(sys.argv[2], ""))' "$ROAD_DIR/data/history.jsonl" "$1" 2>/dev/null
}
history_is() { [ "$(history_field "$1")" = "$2" ]; }

# Whether the text field's latest text, white space left out, is the last history record's text. A
# pasted text reaches a GTK entry up to its first U+0000, which the tiny model may say.
field_holds_history_text() {
  python3 -c 'import json, sys
lines = [l for l in open(sys.argv[1], encoding="utf-8") if l.strip()]
want = "".join(json.loads(lines[-1])["text"].split("\0")[0].split())
out = open(sys.argv[2], encoding="utf-8", errors="replace").read()
at = out.rfind("text: ")
sys.exit(0 if at >= 0 and "".join(out[at + 6:].split()) == want else 1)' "$ROAD_DIR/data/history.jsonl" "$ROAD_DIR/target.out"
}
