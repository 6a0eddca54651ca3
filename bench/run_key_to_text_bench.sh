#!/bin/bash
# Key-up → text of the real tovik program (rules-only tidy-up), into a GTK text field and into a
# terminal (sakura, a VTE terminal, running `cat > FILE`), over RUNS zibs each (default 50): the talk
# key held while espeak-ng's "hello world" plays into the virtual microphone, the fake speech model,
# the paste. The key-up is stamped by an XInput2 raw listener (key_up_stamp) as the X server delivers
# it; the text's arrival is the target's output file growing (the field's "text: " line, the bytes
# cat wrote). With tovik.log's "zib: …, parakeet P ms, total T ms, …" line per zib it reports the
# median and 95th percentile of key-up → text, of the same without the model's decode (minus P), and
# of the decode P; then the road's breakdown (tovik's own marks from key-up to the target's read of the
# pasted text) and, in the same run, the floor: the same paste by a bare program (paste_floor) into
# the same target. First, the key-down focus read over 50 letter presses into the GTK field
# (focus_read_bench). Not a test; run by hand:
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
}

# After the zibs, with tovik still running and the same target focused: the road's marks from
# tovik.log ("zib road: ...", and "paste road: ..." with the target's read once the restore saw it), then
# the floor, the same paste done by a bare program (paste_floor) into the same target, RUNS times.
floor() {
  local name=$1 grows=$2
  grep -aE 'zib road: |paste road: ' "$ROAD_DIR/data/tovik.log" >"$ROAD_WORK/road-$name" || true
  "$BUILD/paste_floor" "$grows" "$name" "$RUNS" >"$ROAD_WORK/floor-$name"
}

config='{"useLLM": false, "onboarded": true, "tourSeen": true, "velmoURL": "'"$(dead_url)"'"}'

if [[ " $TARGETS " == *" gtk "* ]]; then
  TARGET=$BUILD/text_target
  road_start gtk "$config"
  "$BUILD/focus_read_bench" 50 | tee "$ROAD_WORK/focus-read"
  measure gtk "$ROAD_DIR/target.out" Editable
  floor gtk "$ROAD_DIR/target.out"
  road_stop
fi
if [[ " $TARGETS " == *" terminal "* ]]; then
  TARGET=$HERE/../tests/e2e/terminal_target.sh
  export TERM_FILE=$ROAD_WORK/term.txt
  road_start terminal "$config"
  measure terminal "$TERM_FILE" Editable
  floor terminal "$TERM_FILE"
  road_stop
fi

python3 - "$ROAD_WORK" <<'PY'
import os, sys
def q(xs, p):
    xs = sorted(xs)
    return xs[min(len(xs) - 1, int(p * len(xs)))]
for name in ("gtk", "terminal"):
    path = os.path.join(sys.argv[1], "runs-" + name)
    if not os.path.exists(path):
        continue
    rows = [list(map(float, l.split())) for l in open(path) if l.strip()]
    got = [r for r in rows if r[0] >= 0 and len(r) == 2]
    print(f"{name}: {len(got)} of {len(rows)} zibs reached the target")
    if not got:
        continue
    for label, xs in (("key-up → text", [r[0] for r in got]),
                      ("key-up → text, decode left out", [r[0] - r[1] for r in got]),
                      ("model decode (parakeet)", [r[1] for r in got])):
        print(f"  {label:32s} median {q(xs, 0.5):7.1f} ms   p95 {q(xs, 0.95):7.1f} ms")
    # The road: each mark's milliseconds after tovik's key-up, per zib (the paste road line, written
    # once the target read the text, holds every mark; else the zib road line).
    zibs = []
    road = os.path.join(sys.argv[1], "road-" + name)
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
        print(f"  the road, ms after tovik's key-up ({len(zibs)} zibs):")
        order = ["key-up", "capture stopped", "pipeline start", "decoded", "tidied", "clipboard set",
                 "paste sent", "target read"]
        for mark in order:
            xs = [z[mark] for z in zibs if mark in z]
            if xs:
                print(f"    {mark:18s} median {q(xs, 0.5):7.1f} ms   p95 {q(xs, 0.95):7.1f} ms   ({len(xs)})")
        own = [z["clipboard set"] - (z["decoded"] - z["pipeline start"]) for z in zibs
               if "clipboard set" in z and "decoded" in z]
        if own:
            print(f"    {'key-up → clipboard set, decode left out':40s} median {q(own, 0.5):6.1f} ms   p95 {q(own, 0.95):6.1f} ms")
    floor_path = os.path.join(sys.argv[1], "floor-" + name)
    if os.path.exists(floor_path):
        rows = [list(map(float, l.split())) for l in open(floor_path) if l.strip()]
        ok = [r for r in rows if r[1] >= 0]
        print(f"  floor, a bare program's paste into the same target ({len(ok)} of {len(rows)} landed):")
        if ok:
            for label, xs in (("clipboard set → target read", [r[0] for r in ok if r[0] >= 0]),
                              ("clipboard set → text", [r[1] for r in ok])):
                if xs:
                    print(f"    {label:32s} median {q(xs, 0.5):7.1f} ms   p95 {q(xs, 0.95):7.1f} ms")
PY
