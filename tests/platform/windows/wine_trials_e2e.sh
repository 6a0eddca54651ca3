#!/bin/bash
# tovik.exe's console trials under Wine, with the Linux trials' stand-in models and expectations:
# "--transcribe" of espeak-ng's "hello world" through the fake transducer gives the Linux build's raw and
# tidied text; "--qwen" with the tiny stand-in model (padded to the real model file's size) tidies up
# twice by the local model, with the same text cold and warm and the same states as on Linux; a missing
# WAV, "--qwen" without a model and no trial at all (no WebView2 runtime here) end with 1. Every download address points at a
# loopback server of the test's own ("--qwen" without a model asks it for the local model). The
# transcription also runs from data folders under user names with an accent and in Chinese. tovik.exe
# is a GUI program whose resources (manifest, version information, icon) are as Windows reads them.
# usage: wine_trials_e2e.sh tovik.exe MODELS_DIR platform_windows_check.exe VERSION
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
tovik=$1
models=$2
check=$3
version=$4
# Wine reads the environment and the command line in the locale's encoding.
export LC_ALL=C.UTF-8
[ -f "$models/fake-nemo/tokens.txt" ] && [ -f "$models/tiny-qwen-full-size.gguf" ] ||
  { echo "SKIP: no stand-in models in $models"; exit 77; }
source "$HERE/wine_prefix.sh"
server=
stop_all() {
  [ -n "$server" ] && kill "$server" 2>/dev/null
  wine_cleanup
}
trap stop_all EXIT

# The loopback server every download address points at: it answers 404 and logs each request.
mkdir -p "$WORK/www"
python3 -u -m http.server 0 --bind 127.0.0.1 --directory "$WORK/www" >"$WORK/server.out" 2>"$WORK/server.log" &
server=$!
wait_line "$WORK/server.out" 'Serving HTTP on 127.0.0.1 port ' 20 || fail "the loopback server didn't start" "$WORK/server.out"
port=$(sed -n 's/.* port \([0-9]*\) .*/\1/p' "$WORK/server.out" | head -1)
export TOVIK_MODEL_HOST=http://127.0.0.1:$port
export TOVIK_LOCAL_MODEL_HOST=http://127.0.0.1:$port
export TOVIK_UPDATE_FEED_URL=https://127.0.0.1:9/windows/latest.json

# tovik.exe's resources.
wine "$check" resources "$(winpath "$tovik")" >"$WORK/res" 2>>"$WORK/wine.err" || fail "resources" "$WORK/res"
for line in "subsystem gui" "file-version $version.0" "ProductVersion $version" "ProductName Tovik" \
  "OriginalFilename tovik.exe" "manifest per-monitor-v2 yes" "manifest utf-8 yes" "manifest long-paths yes" \
  "manifest windows-10-11 yes" "manifest common-controls-6 yes" "manifest as-invoker yes" "icon yes"; do
  expect_line "$WORK/res" "$line"
done

data=$WORK/data
install_stand_in_models "$data" "$models"
printf '{"useLLM": false}' >"$data/config.json"
espeak-ng -w "$WORK/hello.wav" "hello world"
TOVIK_DATA_DIR=$(winpath "$data")
export TOVIK_DATA_DIR

code=0
rerun_if_killed wine "$tovik" --transcribe "$(winpath "$WORK/hello.wav")" >"$WORK/out" 2>"$WORK/err" || code=$?
tr -d '\r' <"$WORK/out" >"$WORK/out.txt"
[ "$code" -eq 0 ] || fail "--transcribe: exit code $code" "$WORK/err"
expect_line "$WORK/out.txt" "raw:    hello world"
expect_line "$WORK/out.txt" "tidied: Hello world"
grep -Eqx '\([0-9]+ ms speech, [0-9]+ ms total, rules, .+ in notepad\)' "$WORK/out.txt" ||
  fail "times line" "$WORK/out.txt"
echo "transcribe: $(head -2 "$WORK/out.txt" | tr '\n' '|')"

# The same from data folders under user names that no single-byte code page holds together; the WAV
# file lies there too.
for user in "José" "数据"; do
  home="$WINEPREFIX/drive_c/users/$user"
  install_stand_in_models "$home/Tovik" "$models"
  printf '{"useLLM": false}' >"$home/Tovik/config.json"
  cp "$WORK/hello.wav" "$home/hello.wav"
  code=0
  TOVIK_DATA_DIR="C:\\users\\$user\\Tovik" rerun_if_killed wine "$tovik" --transcribe "C:\\users\\$user\\hello.wav" \
    >"$WORK/out" 2>"$WORK/err" || code=$?
  tr -d '\r' <"$WORK/out" >"$WORK/out.txt"
  [ "$code" -eq 0 ] || fail "--transcribe under $user: exit code $code" "$WORK/err"
  expect_line "$WORK/out.txt" "raw:    hello world"
  expect_line "$WORK/out.txt" "tidied: Hello world"
  echo "transcribe under $user: $(head -2 "$WORK/out.txt" | tr '\n' '|')"
done

code=0
wine "$tovik" --transcribe "$(winpath "$WORK/none.wav")" >"$WORK/out" 2>"$WORK/err" || code=$?
[ "$code" -eq 1 ] || fail "missing WAV: exit code $code" "$WORK/err"
[ ! -s "$WORK/out" ] || fail "missing WAV wrote to stdout" "$WORK/out"

code=0
wine "$tovik" >"$WORK/out" 2>"$WORK/err" || code=$?
[ "$code" -eq 1 ] || fail "no trial: exit code $code" "$WORK/err"
# Without a trial the program starts its page shell, which needs the WebView2 runtime Wine lacks.
grep -q "WebView2 Runtime is not installed" "$WORK/err" || fail "no trial: no word of the missing runtime" "$WORK/err"

# "--qwen" with the stand-in model: both tidy-ups by the local model, not by the rules after its time
# limit. Its threads wait for each other passively, as in the Linux trial; under Wine each such wait
# is a call to the wine server, so two processors keep the replies well inside the time limit on a
# busy machine.
cp --sparse=always "$models/tiny-qwen-full-size.gguf" "$data/Models/Qwen3-4B-Instruct-2507-Q4_K_M.gguf"
code=0
OMP_WAIT_POLICY=PASSIVE taskset -c 0,1 wine "$tovik" --qwen >"$WORK/out" 2>"$WORK/err" || code=$?
[ "$code" -eq 0 ] || fail "--qwen: exit code $code" "$WORK/err"
# stdout is in text mode: each "\n" arrives as "\r\n", the model's own "\r\n" as "\r\r\n".
sed 's/\r$//' "$WORK/out" >"$WORK/out.txt"
tr -d '\r' <"$WORK/err" >"$WORK/err.txt"
grep -Eqx 'cold: [0-9]+ ms by Qwen3 4B on this PC' "$WORK/out.txt" || fail "--qwen: cold line" "$WORK/err.txt"
grep -Eqx 'warm: [0-9]+ ms by Qwen3 4B on this PC' "$WORK/out.txt" || fail "--qwen: warm line" "$WORK/err.txt"
[ "$(grep -Ec '^(cold|warm): [0-9]+ ms by ' "$WORK/out.txt")" -eq 2 ] || fail "--qwen: blocks" "$WORK/out.txt"
sed '1d; /^warm: /,$d' "$WORK/out.txt" >"$WORK/cold"
sed '1,/^warm: /d' "$WORK/out.txt" >"$WORK/warm"
[ -s "$WORK/cold" ] && cmp -s "$WORK/cold" "$WORK/warm" || fail "--qwen: cold and warm texts differ" "$WORK/out.txt"
grep '^qwen: ' "$WORK/err.txt" >"$WORK/states" || true
printf 'qwen: Loading\nqwen: Ready\nqwen: Idle\n' | cmp -s - "$WORK/states" || fail "--qwen: states" "$WORK/err.txt"
grep -q 'local model: ready in [0-9]* ms' "$WORK/err.txt" || fail "--qwen: no ready line" "$WORK/err.txt"
grep -q 'local model: unloaded' "$WORK/err.txt" || fail "--qwen: no unload line" "$WORK/err.txt"
echo "qwen: $(grep -E '^(cold|warm): ' "$WORK/out.txt" | tr '\n' '|')"
rm "$data/Models/Qwen3-4B-Instruct-2507-Q4_K_M.gguf"

# "--qwen" without the local model: 1, nothing on stdout.
code=0
wine "$tovik" --qwen "hello" >"$WORK/out" 2>"$WORK/err" || code=$?
[ "$code" -eq 1 ] || fail "--qwen without a model: exit code $code" "$WORK/err"
[ ! -s "$WORK/out" ] || fail "--qwen without a model wrote to stdout" "$WORK/out"
# It asked the loopback server, never a public host.
grep -q '"GET /unsloth/Qwen3-4B-Instruct-2507-GGUF/resolve/[0-9a-f]*/Qwen3-4B-Instruct-2507-Q4_K_M.gguf' \
  "$WORK/server.log" || fail "--qwen without a model didn't ask the loopback server" "$WORK/server.log"
echo "PASS"
