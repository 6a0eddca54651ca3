#!/bin/bash
# llama.cpp cross-built for Windows under Wine against the Linux build of the same source: the tiny test
# model's greedy continuation of one prompt is the same text from both (the Linux side is llama-server
# on loopback at temperature 0).
# usage: wine_llama_e2e.sh llama_windows_check.exe LLAMA_SERVER TINY_MODEL
set -euo pipefail
CHECK=$1
SERVER=$2
MODEL=$3
HERE=$(cd "$(dirname "$0")" && pwd)
[ -f "$MODEL" ] && [ -x "$SERVER" ] || { echo "SKIP: no tiny model or llama-server (run setup.sh)"; exit 77; }
source "$HERE/wine_prefix.sh"
SERVER_PID=
trap '[ -n "$SERVER_PID" ] && kill "$SERVER_PID" 2>/dev/null; wine_cleanup' EXIT
PROMPT="The quick brown fox"
TOKENS=24

wine "$CHECK" "$(winpath "$MODEL")" "$PROMPT" $TOKENS >"$WORK/win" 2>"$WORK/win.err" ||
  fail "the Windows build failed ($(tail -3 "$WORK/win.err"))" "$WORK/win"
grep -aq '^vocab [0-9][0-9]*$' "$WORK/win" || fail "no vocabulary" "$WORK/win"
win_text=$(sed -n 's/^text //p' "$WORK/win")
[ -n "$win_text" ] && [ "$win_text" != '""' ] || fail "no text from the Windows build" "$WORK/win"

PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
"$SERVER" -m "$MODEL" --host 127.0.0.1 --port "$PORT" -c 512 -t 1 --no-webui >"$WORK/server.log" 2>&1 &
SERVER_PID=$!
for i in $(seq 1 300); do
  python3 -c 'import sys, urllib.request; urllib.request.urlopen(sys.argv[1], timeout=2)' \
    "http://127.0.0.1:$PORT/health" >/dev/null 2>&1 && break
  kill -0 "$SERVER_PID" 2>/dev/null || fail "llama-server ended" "$WORK/server.log"
  sleep 0.1
done
linux_text=$(python3 - "http://127.0.0.1:$PORT/completion" "$PROMPT" $TOKENS <<'PY'
import json, sys, urllib.request
body = json.dumps({"prompt": sys.argv[2], "n_predict": int(sys.argv[3]), "temperature": 0, "cache_prompt": False})
request = urllib.request.Request(sys.argv[1], body.encode(), {"Content-Type": "application/json"})
print(json.dumps(json.load(urllib.request.urlopen(request, timeout=120))["content"], ensure_ascii=False))
PY
) || fail "llama-server didn't answer" "$WORK/server.log"
[ "$win_text" = "$linux_text" ] || fail "the texts differ: Windows $win_text, Linux $linux_text"
echo "both: $win_text"
