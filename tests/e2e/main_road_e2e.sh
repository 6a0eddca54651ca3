#!/bin/bash
# The main road end to end with the real tovik program: talk key held while speech plays into a virtual
# microphone, the fake speech model ("hello world"), tidy-up, then the paste into a focused GTK text field
# (old clipboard put back), or the copy when no text field has the focus; history.jsonl records each zib.
# With useLLM on, the request goes to a loopback llama-server with the tiny test model, and with nothing
# listening at the service address the rule-based text is pasted. Nothing but loopback is contacted.
# Run under a display and a session bus:
#   xvfb-run -a dbus-run-session -- main_road_e2e.sh TOVIK TEXT_TARGET FAKE_MODEL_DIR LLAMA_SERVER TINY_GGUF
# The llama scenario is skipped (with a note) when LLAMA_SERVER or TINY_GGUF is missing.
set -euo pipefail
TOVIK=$1
TARGET=$2
FAKE_MODEL=$3
LLAMA_SERVER=$4
TINY_GGUF=$5
HERE=$(cd "$(dirname "$0")" && pwd)
source "$HERE/pulse_virtual_mic.sh"
export ROAD_WORK=$(mktemp -d /tmp/tovik-road.XXXXXX)
source "$HERE/main_road_lib.sh"
trap road_cleanup EXIT

espeak-ng -w "$ROAD_WORK/hello.wav" "hello world"

echo "== rules only: pasted into the focused text field, old clipboard back"
road_start rules '{"useLLM": false, "onboarded": true, "velmoURL": "'"$(dead_url)"'"}'
road_zib
road_wait_target 'text: Hello world' 10 || fail "the text field did not get \"Hello world\""
road_wait_log ' → Text_target$' 10 >/dev/null || fail "no pasted zib line"
road_log_has 'focus: Editable, edit box' || fail "the text field was not seen as editable"
wait_for 5 clipboard_is "old clipboard" || fail "old clipboard not back (now \"$(clipboard_text)\")"
history_is text "Hello world" || fail "history text is \"$(history_field text)\""
history_is raw "hello world" || fail "history raw is \"$(history_field raw)\""
history_is tidiedBy "Basic cleanup" || fail "history tidiedBy is \"$(history_field tidiedBy)\""
road_stop

echo "== no text field focused: copied"
road_start copied '{"useLLM": false, "onboarded": true, "velmoURL": "'"$(dead_url)"'"}'
xdotool key Tab
road_zib NotEditable
road_wait_log ' → Text_target \(copied\)$' 10 >/dev/null || fail "no copied zib line"
wait_for 5 clipboard_is "Hello world" || fail "clipboard holds \"$(clipboard_text)\", not the text"
road_target_has '^text: ' && fail "the text field changed although the button had the focus"
history_is text "Hello world" || fail "history text is \"$(history_field text)\""
history_is tidiedBy "Basic cleanup" || fail "history tidiedBy is \"$(history_field tidiedBy)\""
road_stop

echo "== useLLM on, the service is down: basic cleanup pasted"
road_start down '{"useLLM": true, "onboarded": true, "velmoURL": "'"$(dead_url)"'", "llmTimeout": 10}'
road_zib
road_wait_target 'text: Hello world' 20 || fail "the text field did not get the rule-based text"
road_wait_log 'cleanup model failed: .* — using rule-based cleanup' 5 >/dev/null || fail "no cleanup failure line"
road_wait_log ' → Text_target$' 5 >/dev/null || fail "no pasted zib line"
history_is tidiedBy "Basic cleanup" || fail "history tidiedBy is \"$(history_field tidiedBy)\""
road_stop

echo "== useLLM on, a loopback llama-server answers"
if [ ! -x "$LLAMA_SERVER" ] || [ ! -f "$TINY_GGUF" ]; then
  echo "note: $LLAMA_SERVER or $TINY_GGUF is missing (run setup.sh); llama scenario left out"
else
  port=$(free_port)
  "$LLAMA_SERVER" -m "$TINY_GGUF" --host 127.0.0.1 --port "$port" -c 2048 -np 1 -t 2 -ngl 0 --override-kv llama.context_length=int:2048 \
    >"$ROAD_WORK/llama.log" 2>&1 &
  ROAD_LLAMA_PID=$!
  wait_for 120 http_ok "http://127.0.0.1:$port/health" || fail "llama-server not healthy"
  road_start llama '{"useLLM": true, "onboarded": true, "velmoURL": "http://127.0.0.1:'"$port"'/v1/chat/completions", "velmoModel": "tiny", "llmTimeout": 60}'
  road_zib
  road_wait_log ' → Text_target$' 90 >/dev/null || fail "no pasted zib line"
  grep -aq "processing task" "$ROAD_WORK/llama.log" || fail "the request did not reach llama-server"
  # What the tiny model says is not known; the field must hold the text history recorded (a one-line
  # field drops line breaks, so white space is left out of the comparison).
  text=$(history_field text)
  [ -n "$text" ] || fail "empty text in history"
  wait_for 5 field_holds_history_text || fail "the text field does not hold the recorded text \"$text\""
  tidied_by=$(history_field tidiedBy)
  case "$tidied_by" in
    "Velmo Seed") ;;
    "Basic cleanup") road_log_has 'cleanup model failed' || fail "basic cleanup without a failure line" ;;
    *) fail "tidiedBy is \"$tidied_by\"" ;;
  esac
  echo "llama reply pasted (tidiedBy $tidied_by): $(head -c 80 <<<"$text")"
  road_stop
fi
echo "PASS"
