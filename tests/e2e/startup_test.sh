#!/usr/bin/env bash
# End-to-end: start-up, hidden start at login, second start hand-over, quit on SIGTERM/SIGINT, trials.
# usage (under a display and a session bus): xvfb-run -a dbus-run-session -- startup_test.sh path/to/tovik
set -euo pipefail
TOVIK=$1
ROOT=$(mktemp -d)
PIDS=()
cleanup() {
  for pid in "${PIDS[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
  rm -rf "$ROOT"
}
trap cleanup EXIT

fail() { echo "FAIL: $*" >&2; for f in "$ROOT"/*/out.txt "$ROOT"/*/data/tovik.log; do [ -f "$f" ] && { echo "--- $f"; cat "$f"; } >&2; done; exit 1; }

# The update check goes to a loopback port nobody listens on, never to the real feed.
export TOVIK_UPDATE_FEED_URL=https://127.0.0.1:9/linux/latest.json

# A fresh user: data folder, runtime folder (single-instance socket), autostart folder, WebKit's folders.
fresh_user() {
  local dir=$ROOT/$1
  mkdir -p "$dir/run" && chmod 700 "$dir/run"
  export TOVIK_DATA_DIR=$dir/data XDG_RUNTIME_DIR=$dir/run XDG_CONFIG_HOME=$dir/config \
    XDG_DATA_HOME=$dir/share XDG_CACHE_HOME=$dir/cache
  USER_DIR=$dir
}

# Waits (at most 30 s) until the command succeeds.
wait_for() {
  local what=$1; shift
  for _ in $(seq 1 300); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done
  fail "timed out waiting for: $what"
}

# A partly downloaded speech model: a hidden start then stays hidden.
model_partly_downloaded() {
  mkdir -p "$TOVIK_DATA_DIR/Models"
  : >"$TOVIK_DATA_DIR/Models/sherpa-onnx-nemo-parakeet-tdt-0.6b-v3-int8.tar.bz2.part"
}

logged() { grep -qF -- "$1" "$TOVIK_DATA_DIR/tovik.log"; }
windows_named_tovik() { [ "$(xdotool search --name '^Tovik$' 2>/dev/null | wc -l)" -ge "$1" ]; }
start_lines() { [ "$(grep -c 'starting' "$TOVIK_DATA_DIR/tovik.log")" = "$1" ]; }
main_visible() { xdotool search --onlyvisible --name '^Tovik$' >/dev/null 2>&1; }

start_tovik() {
  "$TOVIK" "$@" >"$USER_DIR/out.txt" 2>&1 &
  TOVIK_PID=$!
  PIDS+=("$TOVIK_PID")
}

# Sends the signal and checks that tovik ends with code 0.
quit_with() {
  kill "-$1" "$TOVIK_PID"
  local rc=0
  wait "$TOVIK_PID" || rc=$?
  [ "$rc" = 0 ] || fail "exit code $rc after SIG$1"
}

echo "== first start on a fresh data folder"
fresh_user first
start_tovik
wait_for "start line" logged "Tovik 0.2.1 starting"
wait_for "main window shown" main_visible
logged "Tovik 0.2.1 starting at login" && fail "a plain start logged ' at login'"
# The main window's page reports its first paint.
wait_for "the main window's first paint" logged "startup: main window painted"
grep -q -- '--background' "$XDG_CONFIG_HOME/autostart/tovik.desktop" || fail "open at login not registered on first run"
grep -q '"openAtLogin": true' "$TOVIK_DATA_DIR/config.json" || fail "config.json not written with openAtLogin on first run"
quit_with TERM
# WebKit keeps its data and cache inside the data folder, never in folders of its own beside it.
for beside in "$XDG_DATA_HOME/tovik" "$XDG_CACHE_HOME/tovik"; do
  [ ! -e "$beside" ] || fail "WebKit's folder $beside beside the data folder: $(ls -A "$beside")"
done
[ -d "$TOVIK_DATA_DIR/WebKit" ] || fail "no WebKit folder in the data folder"

echo "== hidden start at login, then a second start"
fresh_user login
model_partly_downloaded
start_tovik --background
wait_for "start line at login" logged "Tovik 0.2.1 starting at login"
wait_for "main, chip and notice windows" windows_named_tovik 3
main_visible && fail "a start at login showed the main window"
rc=0
"$TOVIK" >"$USER_DIR/second.txt" 2>&1 || rc=$?
[ "$rc" = 0 ] || fail "second start ended with $rc"
wait_for "main window shown by the second start" main_visible
# Its page waited for this first showing, and paints now.
wait_for "the main window's first paint once shown" logged "startup: main window painted"
start_lines 1 || fail "the second start ran setup"
kill -0 "$TOVIK_PID" || fail "first instance gone after the second start"

echo "== a trial runs on its own while tovik runs"
# Both at once: each fails only after the download's waits between its tries.
"$TOVIK" --qwen "hello" >"$USER_DIR/qwen.txt" 2>&1 &
qwen_pid=$!
"$TOVIK" --transcribe a.wav >"$USER_DIR/transcribe.txt" 2>&1 &
transcribe_pid=$!
PIDS+=("$qwen_pid" "$transcribe_pid")
rc=0
wait "$qwen_pid" || rc=$?
[ "$rc" = 1 ] || fail "--qwen ended with $rc"
grep -q "qwen" "$USER_DIR/qwen.txt" || fail "--qwen said nothing"
rc=0
wait "$transcribe_pid" || rc=$?
[ "$rc" = 1 ] || fail "--transcribe ended with $rc"

echo "== a deep link hands over too"
rc=0
"$TOVIK" "tovik://auth-callback/?code=1" >"$USER_DIR/link.txt" 2>&1 || rc=$?
[ "$rc" = 0 ] || fail "a link start ended with $rc"
quit_with INT

echo "== a start after an unclean end takes the instance over"
fresh_user again
model_partly_downloaded
start_tovik --background
wait_for "start line" logged "Tovik 0.2.1 starting at login"
kill -KILL "$TOVIK_PID"; wait "$TOVIK_PID" 2>/dev/null || true
start_tovik --background
wait_for "start line after the kill" start_lines 2
quit_with TERM

echo "== when the instance socket can't be used, the data folder still allows one program"
fresh_user loose
model_partly_downloaded
chmod 755 "$XDG_RUNTIME_DIR" && mkdir -p "$XDG_RUNTIME_DIR/tovik" && chmod 755 "$XDG_RUNTIME_DIR/tovik"
printf 'half' >"$TOVIK_DATA_DIR/config.json.0123456789abcdef.tmp"
mkdir -p "$TOVIK_DATA_DIR" && chmod 755 "$TOVIK_DATA_DIR" && : >"$TOVIK_DATA_DIR/tovik.log" && chmod 644 "$TOVIK_DATA_DIR/tovik.log"
start_tovik --background
wait_for "start line" logged "Tovik 0.2.1 starting at login"
[ "$(stat -c %a "$TOVIK_DATA_DIR")" = 700 ] || fail "the data folder was not tightened to 0700"
[ "$(stat -c %a "$TOVIK_DATA_DIR/tovik.log")" = 600 ] || fail "the log was not tightened to 0600"
[ ! -e "$TOVIK_DATA_DIR/config.json.0123456789abcdef.tmp" ] || fail "a killed write's temporary file was left"
rc=0
"$TOVIK" >"$USER_DIR/second.txt" 2>&1 || rc=$?
[ "$rc" = 1 ] || fail "a second start on the same data folder ended with $rc"
grep -q "already running with the data folder" "$USER_DIR/second.txt" || fail "the second start did not say why it ended"
start_lines 1 || fail "the second start ran setup"
kill -0 "$TOVIK_PID" || fail "first instance gone after the second start"
quit_with TERM

echo "== a data folder that can't be locked ends the start with the reason"
fresh_user blocked
mkdir -p "$TOVIK_DATA_DIR/tovik.lock"
rc=0
timeout 60 "$TOVIK" --background >"$USER_DIR/out.txt" 2>&1 || rc=$?
[ "$rc" = 1 ] || fail "a start on a data folder that can't be locked ended with $rc (124: it kept running)"
grep -q "can't lock its data folder" "$USER_DIR/out.txt" || fail "the start did not say why it ended"
logged "startup: couldn't lock the data folder" || fail "the reason is not in the log"
start_lines 0 || fail "the start ran setup"

echo "== folder paths in the start-up lines can't forge log lines"
fresh_user "$(printf 'odd\nFORGED line \xe2\x80\xa8')"
model_partly_downloaded
chmod 755 "$XDG_RUNTIME_DIR" && mkdir -p "$XDG_RUNTIME_DIR/tovik" && chmod 755 "$XDG_RUNTIME_DIR/tovik"
mkdir -p "$TOVIK_DATA_DIR/tovik.lock"
start_tovik --background
wait_for "single instance line" logged "startup: single instance unavailable ("
wait_for "data folder lock line" logged "startup: couldn't lock the data folder ("
kill -KILL "$TOVIK_PID" 2>/dev/null || true; wait "$TOVIK_PID" 2>/dev/null || true
grep -q '^FORGED' "$TOVIK_DATA_DIR/tovik.log" && fail "a folder path began a line of its own in the log"
grep -qF 'odd\x0aFORGED line \u2028/' "$TOVIK_DATA_DIR/tovik.log" || fail "the folder path was not escaped in the log"

echo "== a hidden start without a speech model shows the window"
fresh_user nomodel
start_tovik --background
wait_for "start line" logged "Tovik 0.2.1 starting at login"
wait_for "main window shown" main_visible
quit_with TERM

echo "PASS"
