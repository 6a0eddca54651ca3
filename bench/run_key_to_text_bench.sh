#!/bin/bash
# Key-up → text of the real tovik program (rules-only tidy-up), into a GTK text field and into a
# terminal (sakura, a VTE terminal, running `cat > FILE`), over RUNS zibs each (default 50): the talk
# key held while espeak-ng's "hello world" plays into the virtual microphone, the fake speech model,
# the paste. The key-up is stamped by an XInput2 raw listener (key_up_stamp) as the X server delivers
# it; the text's arrival is the target's output file growing (the field's "text: " line, the bytes
# cat wrote). With tovik.log's "zib: …, parakeet P ms, total T ms, …" line per zib it reports the
# median and 95th percentile of key-up → text, of the same without the model's decode (minus P), and
# of the decode P; then the road's breakdown, each stage's median and 95th percentile (from tovik's own
# marks, key-up to the target's read of the pasted text) and, in the same run, the floor: the same paste by a bare program (paste_floor) into
# the same target. First, the key-down focus read over 50 letter presses into the GTK field
# (focus_read_bench). The machine's load average is printed with each figure. With TOVIK_BEFORE=PROGRAM
# another build's tovik is measured the same way first, in the same run, for a side-by-side comparison.
# Not a test; run by hand:
#   xvfb-run -a -s "-screen 0 1280x720x24" dbus-run-session -- bench/run_key_to_text_bench.sh \
#     build ~/.cache/tovik-deps/test-models-2/fake-nemo [RUNS] [TARGETS: "gtk terminal"]
set -euo pipefail
BUILD=$(cd "$1" && pwd)
FAKE_MODEL=$2
RUNS=${3:-50}
TARGETS=${4:-gtk terminal}
TOVIK=$BUILD/tovik
HERE=$(cd "$(dirname "$0")" && pwd)
source "$HERE/../tests/e2e/pulse_virtual_mic.sh"
export ROAD_WORK=$(mktemp -d /tmp/tovik-key-bench.XXXXXX)
source "$HERE/../tests/e2e/main_road_lib.sh"
STAMPER_PID=
trap '[ -n "$STAMPER_PID" ] && kill "$STAMPER_PID" 2>/dev/null; road_cleanup' EXIT

espeak-ng -w "$ROAD_WORK/hello.wav" "hello world"


# Runs RUNS zibs against the target started last; $1 names the figures, $2 is the file that grows,
# $3 the editability tovik must see at the key-down.
measure() {
  local name=$1 grows=$2 want=$3
  coproc STAMPER { "$BUILD/key_up_stamp" "$grows"; }
  STAMPER_PID=$STAMPER_PID
  read -r ready <&"${STAMPER[0]}"
  : >"$ROAD_WORK/runs-$name"
  for run in $(seq 1 "$RUNS"); do
    zibs_before=$(road_log_count '^.{20}zib: .*parakeet')
    road_zib "$want"
    read -r e2e <&"${STAMPER[0]}"
    for _ in $(seq 1 100); do
      [ "$(road_log_count '^.{20}zib: .*parakeet')" -gt "$zibs_before" ] && break
      sleep 0.05
    done
    line=$(grep -aE 'zib: .*parakeet' "$ROAD_DIR/data/tovik.log" | tail -n1)
    parakeet=$(sed -n 's/.*parakeet \([0-9]*\) ms.*/\1/p' <<<"$line")
    echo "$name run $run: key-up → text $e2e ms; $line"
    echo "$e2e $parakeet" >>"$ROAD_WORK/runs-$name"
    sleep 1.2  # the pipeline shows "pasted" for 0.8 s before it takes the next zib
  done
  kill "$STAMPER_PID" 2>/dev/null || true
  wait "$STAMPER_PID" 2>/dev/null || true
  STAMPER_PID=
  load_average >"$ROAD_WORK/load-$name"
}

# The machine's load averages over 1, 5 and 15 minutes, as the figures were taken.
load_average() { cut -d' ' -f1-3 /proc/loadavg; }

# After the zibs, with tovik still running and the same target focused: the road's marks from
# tovik.log ("zib road: ...", and "paste road: ..." with the target's read once the restore saw it), then
# the floor, the same paste done by a bare program (paste_floor) into the same target, RUNS times.
floor() {
  local name=$1 grows=$2
  grep -aE 'zib road: |paste road: ' "$ROAD_DIR/data/tovik.log" >"$ROAD_WORK/road-$name" || true
  "$BUILD/paste_floor" "$grows" "${name%-before}" "$RUNS" >"$ROAD_WORK/floor-$name"
  load_average >"$ROAD_WORK/load-floor-$name"
}

config='{"useLLM": false, "onboarded": true, "tourSeen": true, "velmoURL": "'"$(dead_url)"'"}'

# With TOVIK_BEFORE set to another build's tovik program, each target is measured with that program
# first ("gtk-before", "terminal-before"), then with this build's, in the same run.
VARIANTS=()
[ -n "${TOVIK_BEFORE:-}" ] && VARIANTS+=(-before)
VARIANTS+=("")
program_of() { [ "$1" = -before ] && echo "$TOVIK_BEFORE" || echo "$BUILD/tovik"; }

if [[ " $TARGETS " == *" gtk "* ]]; then
  TARGET=$BUILD/text_target
  for v in "${VARIANTS[@]}"; do
    TOVIK=$(program_of "$v")
    road_start "gtk$v" "$config"
    [ -z "$v" ] && "$BUILD/focus_read_bench" 50 | tee "$ROAD_WORK/focus-read"
    measure "gtk$v" "$ROAD_DIR/target.out" Editable
    floor "gtk$v" "$ROAD_DIR/target.out"
    road_stop
  done
fi
if [[ " $TARGETS " == *" terminal "* ]]; then
  TARGET=$HERE/../tests/e2e/terminal_target.sh
  for v in "${VARIANTS[@]}"; do
    TOVIK=$(program_of "$v")
    export TERM_FILE=$ROAD_WORK/term$v.txt
    road_start "terminal$v" "$config"
    measure "terminal$v" "$TERM_FILE" Editable
    floor "terminal$v" "$TERM_FILE"
    road_stop
  done
fi

python3 - "$ROAD_WORK" <<'PY'
import os, sys
work = sys.argv[1]
def q(xs, p):
    xs = sorted(xs)
    return xs[min(len(xs) - 1, int(p * len(xs)))]
def row(label, xs, width=44):
    if xs:
        print(f"    {label:{width}s} median {q(xs, 0.5):6.1f} ms   p95 {q(xs, 0.95):6.1f} ms   ({len(xs)})")
def load(name):
    path = os.path.join(work, "load-" + name)
    return open(path).read().strip() if os.path.exists(path) else "?"
STAGES = [("key-up", "capture stopped", "key-up → capture stopped"),
          ("capture stopped", "pipeline start", "capture stopped → pipeline start"),
          ("pipeline start", "decoded", "pipeline start → decoded (the decode)"),
          ("decoded", "tidied", "decoded → tidied"),
          ("tidied", "clipboard set", "tidied → clipboard set"),
          ("clipboard set", "paste sent", "clipboard set → paste sent"),
          ("paste sent", "target read", "paste sent → target read")]
for name in ("gtk-before", "gtk", "terminal-before", "terminal"):
    path = os.path.join(work, "runs-" + name)
    if not os.path.exists(path):
        continue
    rows = [list(map(float, l.split())) for l in open(path) if l.strip()]
    got = [r for r in rows if r[0] >= 0 and len(r) == 2]
    print(f"{name}: {len(got)} of {len(rows)} zibs reached the target; load average {load(name)}")
    if not got:
        continue
    for label, xs in (("key-up → text", [r[0] for r in got]),
                      ("key-up → text, decode left out", [r[0] - r[1] for r in got]),
                      ("model decode (parakeet)", [r[1] for r in got])):
        print(f"  {label:32s} median {q(xs, 0.5):7.1f} ms   p95 {q(xs, 0.95):7.1f} ms")
    # The road: each zib's marks in ms after tovik's key-up (the paste road line, written once the
    # target read the text, holds every mark; else the zib road line).
    zibs = []
    road = os.path.join(work, "road-" + name)
    for line in open(road) if os.path.exists(road) else []:
        marks = {}
        for part in line.split(" road: ", 1)[1].strip().split(", "):
            mark, _, ms = part.rpartition(" ")
            marks[mark] = float(ms)
        if " zib road: " in line or not zibs:
            zibs.append(marks)
        else:
            zibs[-1] = marks
    if zibs:
        print(f"  the road, each stage's ms ({len(zibs)} zibs):")
        for a, b, label in STAGES:
            row(label, [z[b] - z[a] for z in zibs if a in z and b in z])
        # The whole road as key_up_stamp saw it (the same zibs, in run order), less the decode as the
        # road's marks time it (the log's parakeet figure is in whole milliseconds).
        if len(zibs) == len(rows):
            row("key-up → text, less the road's decode",
                [r[0] - (z["decoded"] - z["pipeline start"]) for r, z in zip(rows, zibs)
                 if r[0] >= 0 and "decoded" in z and "pipeline start" in z])
        row("key-up → target read, decode left out",
            [z["target read"] - (z["decoded"] - z["pipeline start"]) for z in zibs
             if "target read" in z and "decoded" in z and "pipeline start" in z])
        row("key-up → paste sent, decode left out",
            [z["paste sent"] - (z["decoded"] - z["pipeline start"]) for z in zibs
             if "paste sent" in z and "decoded" in z and "pipeline start" in z])
        row("clipboard set → target read",
            [z["target read"] - z["clipboard set"] for z in zibs if "target read" in z and "clipboard set" in z])
    floor_path = os.path.join(work, "floor-" + name)
    if os.path.exists(floor_path):
        rows = [list(map(float, l.split())) for l in open(floor_path) if l.strip()]
        ok = [r for r in rows if r[1] >= 0]
        print(f"  the floor, a bare program's paste into the same target ({len(ok)} of {len(rows)} landed; "
              f"load average {load('floor-' + name)}):")
        row("clipboard set → target read", [r[0] for r in ok if r[0] >= 0])
        row("clipboard set → text", [r[1] for r in ok])
PY
