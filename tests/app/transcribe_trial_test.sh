#!/bin/sh
# The "--transcribe" trial end to end, without a display: espeak-ng "hello world" through the fake
# transducer installed in a temporary data folder.  usage: transcribe_trial_test.sh TOVIK FAKE_MODEL_DIR
set -eu
tovik=$1
fake=$2
tmp=$(mktemp -d)
qwen_pid=
trap '[ -z "$qwen_pid" ] || kill "$qwen_pid" 2>/dev/null; rm -rf "$tmp"' EXIT
unset DISPLAY WAYLAND_DISPLAY
export TOVIK_DATA_DIR="$tmp/data"
model="$TOVIK_DATA_DIR/Models/sherpa-onnx-nemo-parakeet-tdt-0.6b-v3-int8"
mkdir -p "$model"
for part in encoder decoder joiner; do cp "$fake/$part.onnx" "$model/$part.int8.onnx"; done
cp "$fake/tokens.txt" "$model/tokens.txt"
# The tiny CTC model beside it, so the install never reaches for the model host.
ctc="$TOVIK_DATA_DIR/Models/sherpa-onnx-nemo-parakeet_tdt_ctc_110m-en-36000-int8"
mkdir -p "$ctc" && cp "$(dirname "$fake")/tiny-ctc/accept/"* "$ctc/"
# Rules only: the trial must not reach for the cloud service from a test.
printf '{"useLLM": false}' >"$TOVIK_DATA_DIR/config.json"
espeak-ng -w "$tmp/hello.wav" "hello world"

fail() { echo "FAIL: $*" >&2; exit 1; }

# "--qwen" wins and fails while no local model can become ready; nothing on stdout. It ends only after
# the download's waits between its tries, so it runs (on a copy of the data folder) while the rest runs,
# and is checked at the end.
cp -r "$TOVIK_DATA_DIR" "$tmp/qwen-data"
TOVIK_DATA_DIR="$tmp/qwen-data" "$tovik" --transcribe "$tmp/hello.wav" --qwen >"$tmp/qwen.out" 2>/dev/null &
qwen_pid=$!

"$tovik" --transcribe "$tmp/hello.wav" >"$tmp/out" 2>"$tmp/err" || fail "exit code $? ($(cat "$tmp/err"))"
sed -n 1p "$tmp/out" | grep -qx 'raw:    hello world' || fail "raw line: $(cat "$tmp/out")"
sed -n 2p "$tmp/out" | grep -qx 'tidied: Hello world' || fail "tidied line: $(cat "$tmp/out")"
sed -n 3p "$tmp/out" | grep -Eqx '\([0-9]+ ms speech, [0-9]+ ms total, rules, .+ in notepad\)' || fail "times line: $(cat "$tmp/out")"
[ "$(wc -l <"$tmp/out")" -eq 3 ] || fail "extra output: $(cat "$tmp/out")"
grep -qx 'model: Loading' "$tmp/err" || fail "no model status: $(cat "$tmp/err")"
grep -qx 'model: Ready' "$tmp/err" || fail "model not ready: $(cat "$tmp/err")"

# A missing file, and "--transcribe" as the last argument.
if "$tovik" --transcribe "$tmp/none.wav" >"$tmp/out" 2>"$tmp/err"; then fail "missing file gave 0"; fi
grep -qx "can't read $tmp/none.wav" "$tmp/err" || fail "missing file: $(cat "$tmp/err")"
[ ! -s "$tmp/out" ] || fail "missing file wrote to stdout"
if "$tovik" --transcribe >"$tmp/out" 2>"$tmp/err"; then fail "no path gave 0"; fi
grep -qx "can't read " "$tmp/err" || fail "no path: $(cat "$tmp/err")"

# Hostile samples: a float WAV with a NaN, an infinity and a huge value is recognised like any other
# (the samples are cleaned first); a WAV whose data chunk claims 0xFFFFFFF0 bytes is refused clearly.
python3 - "$tmp" <<'EOF_WAV'
import math, struct, sys
def wav(path, fmt, bits, data, data_size=None, rate=16000, before=b''):
    fmt_chunk = struct.pack('<HHIIHH', fmt, 1, rate, rate * bits // 8, bits // 8, bits)
    body = b'WAVE' + b'fmt ' + struct.pack('<I', len(fmt_chunk)) + fmt_chunk + before
    body += b'data' + struct.pack('<I', len(data) if data_size is None else data_size) + data
    open(path, 'wb').write(b'RIFF' + struct.pack('<I', len(body)) + body)
samples = [0.01 * math.sin(i / 5.0) for i in range(16000)]
samples[100], samples[200], samples[300] = float('nan'), float('inf'), -1e30
wav(sys.argv[1] + '/nan.wav', 3, 32, struct.pack('<%df' % len(samples), *samples))
wav(sys.argv[1] + '/huge.wav', 1, 16, b'\0' * 64, 0xFFFFFFF0)
# A rate no recogniser takes (the work would follow it, not the samples), and a padded odd chunk.
wav(sys.argv[1] + '/fast.wav', 1, 16, b'\0' * 32000, rate=0x7FFFFFFF)
wav(sys.argv[1] + '/slow.wav', 1, 16, b'\0' * 32000, rate=1)
speech = struct.pack('<%df' % len(samples), *[0.0 if s != s or abs(s) > 1 else s for s in samples])
wav(sys.argv[1] + '/padded.wav', 3, 32, speech, before=b'LIST' + struct.pack('<I', 5) + b'INFOa\0')
EOF_WAV
code=0
"$tovik" --transcribe "$tmp/nan.wav" >"$tmp/out" 2>"$tmp/err" || code=$?
[ "$code" -eq 0 ] || fail "NaN WAV: exit code $code ($(tail -3 "$tmp/err"))"
sed -n 1p "$tmp/out" | grep -qx 'raw:    hello world' || fail "NaN WAV raw line: $(cat "$tmp/out")"
code=0
"$tovik" --transcribe "$tmp/huge.wav" >"$tmp/out" 2>"$tmp/err" || code=$?
[ "$code" -eq 1 ] || fail "0xFFFFFFF0 data size: exit code $code ($(tail -3 "$tmp/err"))"
grep -qx "can't read $tmp/huge.wav" "$tmp/err" || fail "0xFFFFFFF0 data size: $(cat "$tmp/err")"
[ ! -s "$tmp/out" ] || fail "0xFFFFFFF0 data size wrote to stdout"

for name in fast slow; do
    code=0
    "$tovik" --transcribe "$tmp/$name.wav" >"$tmp/out" 2>"$tmp/err" || code=$?
    [ "$code" -eq 1 ] || fail "$name.wav: exit code $code ($(tail -3 "$tmp/err"))"
    grep -qx "can't read $tmp/$name.wav" "$tmp/err" || fail "$name.wav: $(cat "$tmp/err")"
    [ ! -s "$tmp/out" ] || fail "$name.wav wrote to stdout"
done
code=0
"$tovik" --transcribe "$tmp/padded.wav" >"$tmp/out" 2>"$tmp/err" || code=$?
[ "$code" -eq 0 ] || fail "padded odd chunk: exit code $code ($(tail -3 "$tmp/err"))"
sed -n 1p "$tmp/out" | grep -qx 'raw:    hello world' || fail "padded odd chunk raw line: $(cat "$tmp/out")"

# The app's display name drops every trailing ".exe" (case-sensitive).
"$tovik" --transcribe "$tmp/hello.wav" --app a.exe.exe --title T >"$tmp/out" 2>/dev/null || fail "--app"
grep -q ' in a)$' "$tmp/out" || fail "display name: $(cat "$tmp/out")"
"$tovik" --transcribe "$tmp/hello.wav" --app OUTLOOK.EXE >"$tmp/out" 2>/dev/null || fail "--app caps"
grep -q ' in OUTLOOK.EXE)$' "$tmp/out" || fail "caps display name: $(cat "$tmp/out")"

# "--qwen" (started at the top).
if wait "$qwen_pid"; then fail "--qwen gave 0"; fi
qwen_pid=
[ ! -s "$tmp/qwen.out" ] || fail "--qwen wrote to stdout"
echo ok
