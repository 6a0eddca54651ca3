#!/bin/bash
# Memory of the real tovik program started hidden (--background, as at login): after SETTLE seconds
# (default 20) with nothing happening, the proportional set size (PSS, /proc/PID/smaps_rollup) of tovik
# and of every process under it (the web and network processes, the focus helper), per process and in
# all. Each start gets a fresh data folder (the fake speech model installed, the tidy-up rules only) and
# fresh WebKit folders; every service points at loopback (the update feed and the chat service at ports
# nobody listens on). Given several programs (builds to compare, e.g. before and after a change), their
# starts alternate, RUNS of each, so the figures come from one run; prints each start's processes, the
# median total of each program and the load average. Not a test; run by hand:
#   xvfb-run -a -s "-screen 0 1280x720x24" dbus-run-session -- bench/run_memory_bench.sh \
#     ~/.cache/tovik-deps/test-models-2/fake-nemo RUNS build/tovik [OTHER_TOVIK...]
set -euo pipefail
FAKE_MODEL=$1
RUNS=$2
shift 2
SETTLE=${SETTLE:-20}
# shellcheck source=bench/desktop_lib.sh
source "$(dirname "$0")/desktop_lib.sh"
bench_desktop tovik-memory-bench

# The process and every process under it, one "PID NAME PSS_KB" line each.
tree_pss() {
  python3 - "$1" <<'PY'
import os, sys
root = int(sys.argv[1])
children = {}
for entry in os.listdir('/proc'):
    if not entry.isdigit():
        continue
    try:
        stat = open(f'/proc/{entry}/stat').read()
    except OSError:
        continue
    ppid = int(stat[stat.rfind(')') + 2:].split()[1])
    children.setdefault(ppid, []).append(int(entry))
todo, seen = [root], []
while todo:
    pid = todo.pop()
    seen.append(pid)
    todo.extend(children.get(pid, []))
for pid in sorted(seen):
    try:
        name = open(f'/proc/{pid}/comm').read().strip()
        pss = next(int(l.split()[1]) for l in open(f'/proc/{pid}/smaps_rollup') if l.startswith('Pss:'))
    except (OSError, StopIteration):
        continue
    print(pid, name, pss)
PY
}

# One fresh hidden start of program $1 (label $2); prints its processes and appends the total (MB) to
# $WORK/total-$2.
measure() {
  local tovik=$1 label=$2 run=$3
  local dir=$WORK/$label-$run
  local data=$dir/data
  bench_data_folder "$dir"
  printf '%s' '{"useLLM": false, "onboarded": true, "tourSeen": true, "velmoURL": "http://127.0.0.1:'"$(free_port)"'/v1/chat/completions"}' \
    >"$data/config.json"
  TOVIK_DATA_DIR=$data XDG_CONFIG_HOME=$dir/config XDG_DATA_HOME=$dir/share XDG_CACHE_HOME=$dir/cache \
    XDG_RUNTIME_DIR=$dir/run TOVIK_UPDATE_FEED_URL=https://127.0.0.1:9/linux/latest.json \
    "$tovik" --background >"$dir/out.txt" 2>&1 &
  PID=$!
  sleep "$SETTLE"
  tree_pss "$PID" >"$dir/pss"
  local total
  total=$(awk '{ s += $3 } END { printf "%.1f", s / 1024 }' "$dir/pss")
  echo "$label run $run: $total MB PSS in all: $(awk '{ printf "%s%s %.1f MB", sep, $2, $3 / 1024; sep = ", " }' "$dir/pss")"
  echo "$total" >>"$WORK/total-$label"
  kill -TERM "$PID" 2>/dev/null || true
  wait "$PID" 2>/dev/null || true
  PID=
  sleep 1
}

labels=()
# Each program by the last three parts of its path: two worktrees' builds (main/build/tovik and
# other/build/tovik) stay apart.
for program in "$@"; do labels+=("$(realpath "$program" | awk -F/ '{ print $(NF - 2) "/" $(NF - 1) "/" $NF }')"); done
for run in $(seq 1 "$RUNS"); do
  for i in "${!labels[@]}"; do
    label=${labels[$i]//\//-}
    measure "$(realpath "${@:$((i + 1)):1}")" "$label" "$run"
  done
done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
for i in "${!labels[@]}"; do
  label=${labels[$i]//\//-}
  echo "${labels[$i]}: median $(sort -n "$WORK/total-$label" | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }') MB PSS, all processes, hidden"
done
