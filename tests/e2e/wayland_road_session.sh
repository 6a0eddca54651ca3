#!/bin/bash
# Inside a headless sway session (wayland_road_e2e.sh): a private PulseAudio daemon with the virtual
# microphone, the accessibility bus, the real tovik program on the Wayland forms of its facilities and a
# native Wayland GTK text field. Right Alt goes down and up through a virtual keyboard; sway's bindings
# hand the transitions to tovik as talk commands. Checks the text in the field, the old clipboard back,
# that the indicator never takes the focus nor becomes a window of the tree, and the window in front named.
#   wayland_road_session.sh TOVIK TEXT_TARGET FAKE_MODEL_DIR WAYLAND_KEYS WAYLAND_DRIVER
set -euo pipefail
TOVIK=$1
TARGET=$2
FAKE_MODEL=$3
KEYS=$4
DRIVER=$5
HERE=$(cd "$(dirname "$0")" && pwd)
SESSION_RUNTIME=$XDG_RUNTIME_DIR
# An absolute display path, so the clients still find the compositor where the sound server's own
# runtime folder is in XDG_RUNTIME_DIR.
export WAYLAND_DISPLAY=$SESSION_RUNTIME/$WAYLAND_DISPLAY
source "$HERE/pulse_virtual_mic.sh"
PULSE_RUNTIME=$XDG_RUNTIME_DIR
export XDG_RUNTIME_DIR=$SESSION_RUNTIME
export ROAD_WORK=$(mktemp -d /tmp/tovik-wayland-road.XXXXXX)
source "$HERE/main_road_lib.sh"
KEYS_PID=
session_cleanup() {
  exec 3>&- 2>/dev/null || true
  [ -n "$KEYS_PID" ] && kill "$KEYS_PID" 2>/dev/null || true
  export XDG_RUNTIME_DIR=$PULSE_RUNTIME
  road_cleanup
}
trap session_cleanup EXIT

clipboard_text() { timeout 3 wl-paste --no-newline 2>/dev/null; }
clipboard_is() { [ "$(clipboard_text)" = "$1" ]; }
# focused_node EXPRESSION: prints the Python EXPRESSION of f, sway's focused node ("" when none is).
focused_node() {
  swaymsg -t get_tree | python3 -c 'import json, sys
def walk(n):
    if n.get("focused"): return n
    for c in n.get("nodes", []) + n.get("floating_nodes", []):
        f = walk(c)
        if f: return f
f = walk(json.load(sys.stdin))
print(('"$1"') if f else "")'
}
focused_app() { focused_node '(f.get("app_id") or f.get("name") or "")'; }
shot() { grim -t ppm "$1"; }
# The pixels dark in the second screenshot and not in the first (the indicator's pill is near black on
# the light text field), as "COUNT LEFT TOP RIGHT BOTTOM"; "0" when none.
dark_added() {
  python3 - "$1" "$2" <<'PY'
import sys
def read(path):
    data = open(path, "rb").read()
    magic, size, depth, pixels = data.split(b"\n", 3)
    assert magic == b"P6" and depth == b"255", path
    width, height = map(int, size.split())
    return width, height, pixels
w, h, before = read(sys.argv[1])
w2, h2, after = read(sys.argv[2])
assert (w, h) == (w2, h2)
dark = lambda px, i: px[i] < 80 and px[i + 1] < 80 and px[i + 2] < 80
count, left, top, right, bottom = 0, w, h, -1, -1
for y in range(h):
    row = y * w * 3
    for x in range(w):
        i = row + x * 3
        if dark(after, i) and not dark(before, i):
            count += 1
            left, top, right, bottom = min(left, x), min(top, y), max(right, x), max(bottom, y)
print(f"{count} {left} {top} {right} {bottom}" if count else "0")
PY
}
# The focused window's content on the screen: "X Y WIDTH HEIGHT" from sway's tree.
focused_rect() {
  focused_node '"%d %d %d %d" % (f["rect"]["x"] + f["window_rect"]["x"], f["rect"]["y"] + f["window_rect"]["y"], f["window_rect"]["width"], f["window_rect"]["height"])'
}

espeak-ng -w "$ROAD_WORK/hello.wav" "hello world"

# One keyboard for the whole test: the seat needs one before any window gets the keyboard focus.
mkfifo "$ROAD_WORK/keys"
"$KEYS" <"$ROAD_WORK/keys" >"$ROAD_WORK/keys.out" 2>&1 &
KEYS_PID=$!
exec 3>"$ROAD_WORK/keys"
wait_for 10 grep -qx ready "$ROAD_WORK/keys.out" || fail "the virtual keyboard did not start: $(cat "$ROAD_WORK/keys.out")"
press() { echo "key $1 $2" >&3; }
readonly RIGHT_ALT=100

echo "== each protocol against sway: foreign-toplevel, data-control, the virtual keyboard"
ROAD_DIR=$ROAD_WORK/driver
mkdir -p "$ROAD_DIR/data"
WAYLAND_DEBUG=1 "$TARGET" >"$ROAD_DIR/target.out" 2>"$ROAD_DIR/target.err" &
ROAD_TARGET_PID=$!
road_wait_target 'ready' 20 || fail "the text target did not get the focus"
"$DRIVER" || fail "the Wayland facilities failed against sway"
road_wait_target "text: typed by the virtual keyboard" 5 || { grep -E "selection\(|wl_keyboard@[0-9]+.key\(|receive|cancelled|set_selection|wl_keyboard@[0-9]+.enter|leave" "$ROAD_DIR/target.err" | tail -30; fail "the virtual keyboard's Ctrl+V did not paste"; }
road_stop

echo "== the talk key through sway's bindings: pasted into a native Wayland text field, old clipboard back"
road_start wayland '{"useLLM": false, "onboarded": true, "velmoURL": "'"$(dead_url)"'"}'
road_log_has 'desktop: wayland sway' || fail "tovik did not take the Wayland forms"
wait_for 10 clipboard_is "old clipboard" || fail "the text field's clipboard is \"$(clipboard_text)\""
shot "$ROAD_WORK/before.ppm"
# The accessibility bus tells tovik's focus helper of the field's focus on its own time.
sleep 1

before=$(road_log_count 'focus: ')
press $RIGHT_ALT 1
for _ in $(seq 1 100); do
  [ "$(road_log_count 'focus: ')" -gt "$before" ] && break
  sleep 0.05
done
line=$(grep -a 'focus: ' "$ROAD_DIR/data/tovik.log" | tail -n1)
[ "$(road_log_count 'focus: ')" -gt "$before" ] || { press $RIGHT_ALT 0; fail "the talk key's press did not reach tovik"; }
# What AT-SPI tells of a Wayland window's focused control is not asserted here: the paste goes ahead for
# any focus but a known non-text one.
echo "focus at the key-down: ${line#*focus: }"
grep -q "focus: NotEditable," <<<"$line" && { press $RIGHT_ALT 0; fail "tovik saw the focus as \"${line#*focus: }\""; }
paplay "$ROAD_WORK/hello.wav" &
play=$!
sleep 0.6
shot "$ROAD_WORK/listening.ppm"
during=$(focused_app)
wait "$play" || true
sleep 0.2
press $RIGHT_ALT 0

road_wait_target 'text: Hello world' 15 || fail "the text field did not get \"Hello world\""
road_wait_log ' → ' 10 >/dev/null || fail "no zib line"
zib=$(grep -a ' → ' "$ROAD_DIR/data/tovik.log" | tail -n1)
grep -qi '→ text_target$' <<<"$zib" || fail "the zib line does not name the text field's app: $zib"
# The old clipboard comes back after a paste into a field known to be editable (as on X11).
if grep -q "focus: Editable," <<<"$line"; then
  wait_for 5 clipboard_is "old clipboard" || fail "old clipboard not back (now \"$(clipboard_text)\")"
else
  echo "note: the focus was not known as editable; the pasted text stays on the clipboard"
fi
history_is text "Hello world" || fail "history text is \"$(history_field text)\""

# The indicator: drawn over the field while listening, never a window of the tree, never the focus.
[ "$during" = text_target ] || fail "the focus went to \"$during\" while the indicator showed"
swaymsg -t get_tree | grep -q 'Tovik indicator' && fail "the indicator is a window of sway's tree"
# The pill in the screenshot taken while listening: over the text field's window, near its caret.
read -r dark left top right bottom <<<"$(dark_added "$ROAD_WORK/before.ppm" "$ROAD_WORK/listening.ppm")"
read -r wx wy ww wh <<<"$(focused_rect)"
echo "indicator: $dark dark pixels in ${left:-}-${right:-} x ${top:-}-${bottom:-}; the field's window at $wx,$wy ${ww}x$wh"
[ "$dark" -ge 300 ] || { cp "$ROAD_WORK/listening.ppm" /tmp/tovik-wayland-listening.ppm 2>/dev/null || true
  fail "the indicator is not in the screenshot taken while listening (copied to /tmp/tovik-wayland-listening.ppm)"; }
[ "$left" -ge "$wx" ] && [ "$top" -ge "$wy" ] && [ "$right" -lt $((wx + ww)) ] && [ "$bottom" -lt $((wy + wh)) ] ||
  fail "the indicator is drawn outside the text field's window"
# The caret is in the one-line field at the window's top left.
[ "$left" -lt $((wx + 400)) ] && [ "$top" -lt $((wy + 120)) ] || fail "the indicator is far from the field's caret"
road_stop
echo "PASS"
