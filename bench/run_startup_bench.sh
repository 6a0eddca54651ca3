#!/bin/bash
# Start → main window painted, of the real tovik program, over RUNS fresh starts (default 10), and in
# the same run the floor: a bare WebKitGTK program (bare_webview) that opens one window with one web
# view on one local page. Both report the page's first contentful paint the same way, as the page's
# clock: tovik in tovik.log ("startup: main window painted ... (page clock EPOCH_MS)"), bare_webview
# on its standard output; each figure is that paint minus the moment this script launched the program.
# Every tovik start gets a fresh data folder (the fake speech model installed, the tidy-up rules only)
# and fresh WebKit folders; every service points at loopback: the update feed and the chat service at
# ports nobody listens on, no account server and no Google (none configured in this build). The starts
# of the two programs alternate, one unmeasured start of each first. Prints median and p90 of both,
# with the load average (KEEP_LOGS=FOLDER keeps each start's tovik.log and output there).
# TOVIK_BEFORE=<other build folder> adds that build's tovik to the alternation, so an earlier build and
# this one stand side by side under the same load. Not a test; run by hand:
#   xvfb-run -a -s "-screen 0 1280x720x24" dbus-run-session -- bench/run_startup_bench.sh \
#     build ~/.cache/tovik-deps/test-models-2/fake-nemo [RUNS]
set -euo pipefail
BUILD=$(cd "$1" && pwd)
FAKE_MODEL=$2
RUNS=${3:-10}
TOVIK=$BUILD/tovik
BEFORE=${TOVIK_BEFORE:+$(cd "$TOVIK_BEFORE" && pwd)/tovik}
# shellcheck source=bench/desktop_lib.sh
source "$(dirname "$0")/desktop_lib.sh"
bench_desktop tovik-startup-bench
now_ms() { local ns; ns=$(date +%s%N); echo "${ns:0:-6}.${ns: -6:1}"; }

cat >"$WORK/page.html" <<'HTML'
<!doctype html>
<html><head><meta charset="utf-8"><title>bare</title></head>
<body><h1>Tovik</h1><p>One local page.</p></body></html>
HTML

# Waits (at most 30 s) until the file has a line matching the extended regex; prints the line.
wait_line() {
  local file=$1 pattern=$2
  for _ in $(seq 1 600); do
    if grep -aqE -- "$pattern" "$file" 2>/dev/null; then
      grep -aE -- "$pattern" "$file" | head -n1
      return 0
    fi
    sleep 0.05
  done
  return 1
}

stop() {
  kill -TERM "$PID" 2>/dev/null || true
  wait "$PID" 2>/dev/null || true
  PID=
  sleep 0.5
}

# One fresh tovik start (of the program $2, this build's by default); prints start → painted in ms, or
# "-1" when it did not paint within 30 s.
tovik_start() {
  local program=${2:-$TOVIK}
  local dir=$WORK/tovik-$1
  local data=$dir/data
  bench_data_folder "$dir"
  printf '%s' '{"useLLM": false, "onboarded": true, "tourSeen": true, "velmoURL": "http://127.0.0.1:'"$(free_port)"'/v1/chat/completions"}' \
    >"$data/config.json"
  local launched
  launched=$(now_ms)
  TOVIK_DATA_DIR=$data XDG_CONFIG_HOME=$dir/config XDG_DATA_HOME=$dir/share XDG_CACHE_HOME=$dir/cache \
    XDG_RUNTIME_DIR=$dir/run TOVIK_UPDATE_FEED_URL=https://127.0.0.1:9/linux/latest.json \
    "$program" >"$dir/out.txt" 2>&1 &
  PID=$!
  local line
  if line=$(wait_line "$data/tovik.log" 'startup: main window painted'); then
    awk -v painted="$(sed -n 's/.*(page clock \([0-9.]*\)).*/\1/p' <<<"$line")" -v launched="$launched" \
      'BEGIN { printf "%.1f\n", painted - launched }'
  else
    echo -1
  fi
  cp "$data/tovik.log" "$WORK/tovik-log-$1" 2>/dev/null || true
  { echo "launched $launched"; cat "$dir/out.txt"; } >"$WORK/tovik-out-$1" 2>/dev/null || true
  stop
}

# One fresh bare_webview start; prints start → painted in ms, or "-1".
bare_start() {
  local dir=$WORK/bare-$1
  mkdir -p "$dir/config" "$dir/share" "$dir/cache"
  local launched
  launched=$(now_ms)
  XDG_CONFIG_HOME=$dir/config XDG_DATA_HOME=$dir/share XDG_CACHE_HOME=$dir/cache \
    "$BUILD/bare_webview" "$WORK/page.html" >"$dir/out.txt" 2>&1 &
  PID=$!
  local line
  if line=$(wait_line "$dir/out.txt" '^first paint '); then
    awk -v painted="${line#first paint }" -v launched="$launched" 'BEGIN { printf "%.1f\n", painted - launched }'
  else
    echo -1
  fi
  stop
}

echo "warm-up: tovik $(tovik_start 0) ms, bare $(bare_start 0) ms (not counted)"
[ -n "$BEFORE" ] && echo "warm-up: earlier tovik $(tovik_start before-0 "$BEFORE") ms (not counted)"
: >"$WORK/tovik" && : >"$WORK/bare" && : >"$WORK/before"
for run in $(seq 1 "$RUNS"); do
  if [ -n "$BEFORE" ]; then
    e=$(tovik_start "before-$run" "$BEFORE")
    echo "$e" >>"$WORK/before"
  fi
  t=$(tovik_start "$run")
  b=$(bare_start "$run")
  echo "run $run: ${BEFORE:+earlier tovik $e ms, }tovik $t ms, bare WebKitGTK $b ms"
  echo "$t" >>"$WORK/tovik"
  echo "$b" >>"$WORK/bare"
done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
if [ -n "${KEEP_LOGS:-}" ]; then mkdir -p "$KEEP_LOGS" && cp "$WORK"/tovik-log-* "$WORK"/tovik-out-* "$KEEP_LOGS/"; fi

python3 - "$WORK" <<'PY'
import os, sys
def q(xs, p):
    xs = sorted(xs)
    return xs[min(len(xs) - 1, int(p * len(xs)))]
def median(xs):
    xs = sorted(xs)
    n = len(xs)
    return xs[n // 2] if n % 2 else (xs[n // 2 - 1] + xs[n // 2]) / 2
medians = {}
for name, label in (("before", "earlier tovik: start → painted"),
                    ("tovik", "tovik: start → main window painted"),
                    ("bare", "floor, bare WebKitGTK: start → painted")):
    rows = [float(l) for l in open(os.path.join(sys.argv[1], name)) if l.strip()]
    if name == "before" and not rows:
        continue
    got = [r for r in rows if r >= 0]
    print(f"{label:40s} ({len(got)} of {len(rows)} painted)", end="")
    if got:
        medians[name] = median(got)
        print(f"  median {median(got):7.1f} ms   p90 {q(got, 0.9):7.1f} ms")
    else:
        print()
for name in ("before", "tovik"):
    if name in medians and medians.get("bare"):
        print(f"{name:6s} median ÷ floor median: {medians[name] / medians['bare']:.2f} (goal ≤ 1.30)")
PY
