#!/bin/sh
# The "--qwen" trial end to end, without a display: the tiny stand-in model, padded to the real model
# file's size, in a temporary data folder; then with no model and no way to download one.
# usage: qwen_trial_test.sh TOVIK TINY_QWEN_FULL_SIZE
set -eu
tovik=$1
tiny=$2
tmp=$(mktemp -d)
bare_pid=
trap '[ -z "$bare_pid" ] || kill "$bare_pid" 2>/dev/null; rm -rf "$tmp"' EXIT
unset DISPLAY WAYLAND_DISPLAY
# Test machines run many jobs at once: decoder threads that spin while they wait starve each other.
export OMP_WAIT_POLICY=PASSIVE
[ -f "$tiny" ] || { echo "no tiny model at $tiny (run setup.sh)" >&2; exit 77; }
export TOVIK_DATA_DIR="$tmp/data"
mkdir -p "$TOVIK_DATA_DIR/Models"
cp --sparse=always "$tiny" "$TOVIK_DATA_DIR/Models/Qwen3-4B-Instruct-2507-Q4_K_M.gguf"
# The trial switches the local model on in its own copy of the settings; the stored ones say otherwise.
printf '{"useLLM": false, "betaFeatures": false}' >"$TOVIK_DATA_DIR/config.json"

fail() { echo "FAIL: $*" >&2; exit 1; }

# No model and no network, in a data folder of its own: this one ends only after the download's waits
# between its tries, so it runs while the trial with the model runs, and is checked at the end.
mkdir -p "$tmp/bare/Models"
printf '{"useLLM": false, "betaFeatures": false}' >"$tmp/bare/config.json"
TOVIK_DATA_DIR="$tmp/bare" "$tovik" --qwen "hello" >"$tmp/bare.out" 2>"$tmp/bare.err" &
bare_pid=$!

"$tovik" --qwen >"$tmp/out" 2>"$tmp/err" || fail "exit code $? ($(cat "$tmp/err"))"
sed -n 1p "$tmp/out" | grep -Eqx 'cold: [0-9]+ ms by Qwen3 4B on this PC' || fail "cold line: $(cat "$tmp/out")"
# The stand-in model writes gibberish, line breaks included; greedy decoding writes the same both times.
[ "$(grep -Ec '^(cold|warm): [0-9]+ ms by ' "$tmp/out")" -eq 2 ] || fail "blocks: $(cat "$tmp/out")"
grep -Eqx 'warm: [0-9]+ ms by Qwen3 4B on this PC' "$tmp/out" || fail "warm line: $(cat "$tmp/out")"
sed '1d; /^warm: /,$d' "$tmp/out" >"$tmp/cold"
sed '1,/^warm: /d' "$tmp/out" >"$tmp/warm"
[ -s "$tmp/cold" ] && cmp -s "$tmp/cold" "$tmp/warm" || fail "cold and warm texts differ: $(cat "$tmp/out")"
# The state printer: every change but the download's progress, in order.
grep '^qwen: ' "$tmp/err" >"$tmp/states"
printf 'qwen: Loading\nqwen: Ready\nqwen: Idle\n' | cmp -s - "$tmp/states" || fail "states: $(cat "$tmp/err")"
grep -q 'local model: ready in [0-9]* ms' "$tmp/err" || fail "no ready line: $(cat "$tmp/err")"
grep -q 'local model: unloaded' "$tmp/err" || fail "no unload line: $(cat "$tmp/err")"
[ -f "$TOVIK_DATA_DIR/Models/Qwen3-4B-Instruct-2507-Q4_K_M.gguf" ] || fail "the model file is gone"

# No model and no network: the download fails, nothing on stdout, exit code 1.
if wait "$bare_pid"; then fail "--qwen without a model gave 0"; fi
bare_pid=
[ ! -s "$tmp/bare.out" ] || fail "--qwen without a model wrote to stdout: $(cat "$tmp/bare.out")"
grep -q '^qwen: Failed { message: ".*" }$' "$tmp/bare.err" || fail "no failed state: $(cat "$tmp/bare.err")"
grep -q 'local model: download failed (' "$tmp/bare.err" || fail "no download log line: $(cat "$tmp/bare.err")"
echo ok
