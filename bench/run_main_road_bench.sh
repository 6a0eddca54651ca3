#!/bin/bash
# Key-up to text-in-field time of the real tovik program with rules-only tidy-up, measured from outside
# over a number of zibs (default 20): the talk key held while espeak-ng's "hello world" plays into the
# virtual microphone, the fake speech model, the paste into the GTK text target. Not a test; run by hand:
#   xvfb-run -a dbus-run-session -- bench/run_main_road_bench.sh build/tovik build/text_target \
#     ~/.cache/tovik-deps/test-models-2/fake-nemo [RUNS]
# One helper process stamps, with CLOCK_MONOTONIC, the moment just before xdotool is started to release
# the key (so the figures include xdotool's own start, a few ms) and the moment the text target printed
# the new text. Per zib, with tovik.log's
# "zib: …s audio, parakeet P ms, total T ms, …" line (T runs from the start of recognition to the end
# of the paste call), it reports the medians of:
#   key-up → text     the whole road, as a user sees it
#   before recognition + field   key-up → text minus T: capture stop, the hand-over to the pipeline
#                                thread, and the target receiving Ctrl+V and reading the clipboard
#   recognition       P
#   tidy-up + paste   T − P: rule-based tidy-up, the history-free part of the output (clipboard set,
#                     Ctrl+V through XTest)
set -euo pipefail
TOVIK=$1
TARGET=$2
FAKE_MODEL=$3
RUNS=${4:-20}
HERE=$(cd "$(dirname "$0")" && pwd)
source "$HERE/../tests/e2e/pulse_virtual_mic.sh"
export ROAD_WORK=$(mktemp -d /tmp/tovik-road-bench.XXXXXX)
source "$HERE/../tests/e2e/main_road_lib.sh"
STAMPER_PID=
trap '[ -n "$STAMPER_PID" ] && kill "$STAMPER_PID" 2>/dev/null; road_cleanup' EXIT

espeak-ng -w "$ROAD_WORK/hello.wav" "hello world"
road_start bench '{"useLLM": false, "onboarded": true, "velmoURL": "'"$(dead_url)"'"}'

# The helper: on each "up" line it stamps the time, waits for the next "text: " line of the target
# (polling every 0.2 ms, at most 10 s) and answers the milliseconds in between (-1: no text).
coproc STAMPER { python3 -u -c '
import sys, time
path = sys.argv[1]
seen = 0
for _ in sys.stdin:
    up = time.monotonic()
    limit = up + 10
    answer = -1
    while time.monotonic() < limit:
        with open(path, encoding="utf-8", errors="replace") as f:
            count = sum(1 for l in f if l.startswith("text: "))
        if count > seen:
            answer = (time.monotonic() - up) * 1000
            seen = count
            break
        time.sleep(0.0002)
    print(f"{answer:.1f}")
' "$ROAD_DIR/target.out"; }
STAMPER_PID=$STAMPER_PID
release_and_stamp() {
  echo up >&"${STAMPER[1]}"
  xdotool keyup Alt_R
}
ROAD_KEYUP=release_and_stamp

: >"$ROAD_WORK/runs"
for run in $(seq 1 "$RUNS"); do
  zibs_before=$(road_log_count '^.{20}zib: .*parakeet')
  road_zib
  read -r e2e <&"${STAMPER[0]}"
  for _ in $(seq 1 100); do
    [ "$(road_log_count '^.{20}zib: .*parakeet')" -gt "$zibs_before" ] && break
    sleep 0.05
  done
  line=$(grep -aE 'zib: .*parakeet' "$ROAD_DIR/data/tovik.log" | tail -n1)
  parakeet=$(sed -n 's/.*parakeet \([0-9]*\) ms.*/\1/p' <<<"$line")
  total=$(sed -n 's/.*total \([0-9]*\) ms.*/\1/p' <<<"$line")
  echo "run $run: key-up → text $e2e ms; $line"
  echo "$e2e $parakeet $total" >>"$ROAD_WORK/runs"
  sleep 1.2  # the pipeline shows "pasted" for 0.8 s before it takes the next zib
done

[ -n "${ROAD_DEBUG:-}" ] && cat "$ROAD_DIR/target.out" "$ROAD_DIR/data/tovik.log"
python3 - "$ROAD_WORK/runs" <<'PY'
import statistics, sys
rows = [list(map(float, l.split())) for l in open(sys.argv[1]) if l.strip()]
rows = [r for r in rows if r[0] >= 0]
if not rows:
    sys.exit("no zib reached the text field")
med = lambda xs: statistics.median(xs)
print(f"zibs measured: {len(rows)}")
print(f"median key-up → text in field:        {med([r[0] for r in rows]):7.1f} ms")
print(f"median before recognition + field:    {med([r[0] - r[2] for r in rows]):7.1f} ms")
print(f"median recognition (parakeet):        {med([r[1] for r in rows]):7.1f} ms")
print(f"median tidy-up + paste call:          {med([r[2] - r[1] for r in rows]):7.1f} ms")
PY
