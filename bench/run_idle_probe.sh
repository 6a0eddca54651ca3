#!/bin/bash
# What Tovik costs while the user does nothing, in three states: the first-run setup page shown (a fresh
# data folder), Home shown (a set-up user), and hidden (a start at login, --background). Each state is a
# fresh start on a desktop like a user's (a window manager and the accessibility bus), with the fake
# speech model and every service on loopback; after SETTLE seconds (default 15) the probe reads /proc
# over SECONDS (default 20) with no key pressed: per process of tovik's tree (tovik, its WebKit processes,
# the focus helper) the CPU share, the wake-ups a second (context switches of all its threads) and the
# memory (PSS), then the whole tree against its floor: at most 0.2 % CPU and 25 wake-ups a second for
# Home and hidden, at most 5 % CPU for the first-run page. TOVIK_BEFORE=<other build folder> measures
# that build first in the same run, state by state, so both stand side by side under the same load.
# THREADS=1 also lists the threads that woke most; DOTS=1 adds Home with the new-page dots of a user who
# has not opened those pages yet. Not a test; run by hand:
#   xvfb-run -a -s "-screen 0 1280x720x24" dbus-run-session -- bench/run_idle_probe.sh \
#     build ~/.cache/tovik-deps/test-models-2/fake-nemo [SECONDS]
set -euo pipefail
BUILD=$(cd "$1" && pwd)
FAKE_MODEL=$2
SECONDS_MEASURED=${3:-20}
SETTLE=${SETTLE:-15}
BEFORE=${TOVIK_BEFORE:+$(cd "$TOVIK_BEFORE" && pwd)}
# shellcheck source=bench/desktop_lib.sh
source "$(dirname "$0")/desktop_lib.sh"
bench_desktop tovik-idle-probe

# Waits (at most 60 s) until the file has a line matching the extended regex.
wait_line() {
  for _ in $(seq 1 1200); do
    grep -aqE -- "$2" "$1" 2>/dev/null && return 0
    sleep 0.05
  done
  return 1
}

# One state of one build: start, settle, measure, stop. Prints the probe's lines.
probe() {
  local label=$1 build=$2 state=$3
  local dir=$WORK/$label-$state
  local data=$dir/data
  bench_data_folder "$dir"
  local velmo="http://127.0.0.1:$(free_port)/v1/chat/completions"
  local args=()
  # A set-up user: set up, the tour and the new pages seen (the new-page dots breathe while unseen).
  local settled='{"useLLM": false, "onboarded": true, "tourSeen": true, "velmoURL": "'"$velmo"'", "seenFeatures": ["insights", "dictionary", "profile", "getting-started"]}'
  case $state in
    first-run) ;;  # no config.json: the first-run setup page
    home) printf '%s' "$settled" >"$data/config.json" ;;
    home-dots) printf '%s' "${settled/\"seenFeatures\": \[*\]/\"seenFeatures\": []}" >"$data/config.json" ;;
    hidden)
      printf '%s' "$settled" >"$data/config.json"
      args=(--background)
      ;;
  esac
  TOVIK_DATA_DIR=$data XDG_CONFIG_HOME=$dir/config XDG_DATA_HOME=$dir/share XDG_CACHE_HOME=$dir/cache \
    XDG_RUNTIME_DIR=$dir/run TOVIK_UPDATE_FEED_URL=https://127.0.0.1:9/linux/latest.json \
    "$build/tovik" "${args[@]}" >"$dir/out.txt" 2>&1 &
  PID=$!
  if [ "$state" != hidden ] && ! wait_line "$data/tovik.log" 'startup: main window painted'; then
    echo "$label $state: the main window did not paint"
  fi
  sleep "$SETTLE"
  python3 - "$PID" "$SECONDS_MEASURED" "$label" "$state" "${THREADS:-0}" <<'PY'
import os, sys, time
root, seconds, label, state, threads = int(sys.argv[1]), float(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5] == "1"
tick = os.sysconf("SC_CLK_TCK")

def tree(root):
    parents = {}
    for p in os.listdir("/proc"):
        if not p.isdigit():
            continue
        try:
            with open(f"/proc/{p}/stat") as f:
                text = f.read()
            parents[int(p)] = int(text[text.rindex(")") + 2:].split()[1])
        except (OSError, ValueError):
            pass
    out, todo = [], [root]
    while todo:
        pid = todo.pop()
        out.append(pid)
        todo += [c for c, pp in parents.items() if pp == pid]
    return out

def read(path):
    try:
        with open(path) as f:
            return f.read()
    except OSError:
        return ""

def cpu_ticks(pid):
    text = read(f"/proc/{pid}/stat")
    if not text:
        return 0
    fields = text[text.rindex(")") + 2:].split()
    return int(fields[11]) + int(fields[12])

def switches(path):
    n = 0
    for line in read(path + "/status").splitlines():
        if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
            n += int(line.split()[1])
    return n

def started(path):
    text = read(path + "/stat")
    return text[text.rindex(")") + 2:].split()[19] if text else ""

# Threads by process, thread id and start time: a thread id used again by a new thread is another thread.
def sample(pids):
    procs, tasks = {}, {}
    for pid in pids:
        procs[pid] = cpu_ticks(pid)
        try:
            for tid in os.listdir(f"/proc/{pid}/task"):
                path = f"/proc/{pid}/task/{tid}"
                tasks[(pid, int(tid), started(path))] = switches(path)
        except OSError:
            pass
    return procs, tasks

def name(pid):
    cmd = read(f"/proc/{pid}/cmdline").split("\0")
    base = os.path.basename(cmd[0]) if cmd and cmd[0] else read(f"/proc/{pid}/comm").strip()
    return base + (" --focus-helper" if "--focus-helper" in cmd else "")

def pss_mb(pid):
    for line in read(f"/proc/{pid}/smaps_rollup").splitlines():
        if line.startswith("Pss:"):
            return int(line.split()[1]) / 1024
    return 0.0

pids = tree(root)
t0, (c0, s0) = time.monotonic(), sample(pids)
time.sleep(seconds)
t1, (c1, s1) = time.monotonic(), sample(pids)
span = t1 - t0
total_cpu = total_wake = total_pss = 0.0
for pid in pids:
    if pid not in c1:
        continue
    cpu = 100.0 * (c1[pid] - c0.get(pid, 0)) / tick / span
    # A thread that started during the measure counts all its wake-ups.
    wake = sum(v - s0.get(k, 0) for k, v in s1.items() if k[0] == pid) / span
    pss = pss_mb(pid)
    total_cpu, total_wake, total_pss = total_cpu + cpu, total_wake + wake, total_pss + pss
    print(f"  {label:6s} {state:9s} {name(pid)[:30]:30s} pid {pid:7d}  CPU {cpu:6.2f} %  wake-ups {wake:7.1f}/s  PSS {pss:6.1f} MB")
    if threads:
        woke = sorted(((v - s0.get(k, 0)) / span, k[1]) for k, v in s1.items() if k[0] == pid)
        for rate, tid in reversed(woke[-6:]):
            if rate >= 0.5:
                print(f"      thread {read(f'/proc/{pid}/task/{tid}/comm').strip():16s} {rate:7.1f}/s")
floor = {"first-run": "floor: ≤ 5 % CPU; earlier 66 %, 2,630–2,800/s",
         "home": "floor: ≤ 0.2 % CPU, ≤ 25/s; earlier 3.9 %, 91/s, 451 MB",
         "home-dots": "Home with the new-page dots of a user who has not opened those pages",
         "hidden": "floor: ≤ 0.2 % CPU, ≤ 25/s; earlier 4.3 %, 44/s, 314 MB"}[state]
print(f"  {label:6s} {state:9s} {'all processes':30s} {'':11s}  CPU {total_cpu:6.2f} %  wake-ups {total_wake:7.1f}/s  PSS {total_pss:6.1f} MB   ({floor})")
PY
  kill -TERM "$PID" 2>/dev/null || true
  wait "$PID" 2>/dev/null || true
  PID=
  sleep 1
}

echo "idle probe: settle ${SETTLE} s, measure ${SECONDS_MEASURED} s a state; load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
for state in first-run home hidden ${DOTS:+home-dots}; do
  [ -n "$BEFORE" ] && probe before "$BEFORE" "$state"
  probe now "$BUILD" "$state"
done
echo "load average at end: $(cut -d' ' -f1-3 /proc/loadavg)"
