#!/bin/bash
# tovik.exe's console trials under Wine, with the Linux trials' stand-in models and expectations:
# "--transcribe" of espeak-ng's "hello world" through the fake transducer gives the Linux build's raw and
# tidied text; "--qwen" with the tiny stand-in model (padded to the real model file's size) tidies up
# twice by the local model, with the same text cold and warm and the same states as on Linux; a missing
# WAV, "--qwen" without a model and no trial at all end with 1.
# usage: wine_trials_e2e.sh tovik.exe MODELS_DIR
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
tovik=$1
models=$2
[ -f "$models/fake-nemo/tokens.txt" ] && [ -f "$models/tiny-qwen-full-size.gguf" ] ||
  { echo "SKIP: no stand-in models in $models"; exit 77; }
source "$HERE/wine_prefix.sh"
trap wine_cleanup EXIT

data=$WORK/data
install_stand_in_models "$data" "$models"
printf '{"useLLM": false}' >"$data/config.json"
espeak-ng -w "$WORK/hello.wav" "hello world"
TOVIK_DATA_DIR=$(winpath "$data")
export TOVIK_DATA_DIR

code=0
wine "$tovik" --transcribe "$(winpath "$WORK/hello.wav")" >"$WORK/out" 2>"$WORK/err" || code=$?
tr -d '\r' <"$WORK/out" >"$WORK/out.txt"
[ "$code" -eq 0 ] || fail "--transcribe: exit code $code" "$WORK/err"
expect_line "$WORK/out.txt" "raw:    hello world"
expect_line "$WORK/out.txt" "tidied: Hello world"
grep -Eqx '\([0-9]+ ms speech, [0-9]+ ms total, rules, .+ in notepad\)' "$WORK/out.txt" ||
  fail "times line" "$WORK/out.txt"
echo "transcribe: $(head -2 "$WORK/out.txt" | tr '\n' '|')"

code=0
wine "$tovik" --transcribe "$(winpath "$WORK/none.wav")" >"$WORK/out" 2>"$WORK/err" || code=$?
[ "$code" -eq 1 ] || fail "missing WAV: exit code $code" "$WORK/err"
[ ! -s "$WORK/out" ] || fail "missing WAV wrote to stdout" "$WORK/out"

code=0
wine "$tovik" >"$WORK/out" 2>"$WORK/err" || code=$?
[ "$code" -eq 1 ] || fail "no trial: exit code $code" "$WORK/err"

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
echo "PASS"
