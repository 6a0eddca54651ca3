#!/bin/bash
# The main road on a Wayland desktop: headless sway run as a user of its own (sway refuses root; as root
# this runs it as the user nobody), with no X server at all. Sway's own bindings run `tovik --talk down`
# and `tovik --talk up` on Right Alt's press and release, pressed through a virtual keyboard; the rest is
# wayland_road_session.sh inside the session.
#   wayland_road_e2e.sh TOVIK TEXT_TARGET FAKE_MODEL_DIR WAYLAND_KEYS WAYLAND_DRIVER
set -euo pipefail
TOVIK=$1
TARGET=$2
FAKE_MODEL=$3
KEYS=$4
DRIVER=$5
HERE=$(cd "$(dirname "$0")" && pwd)
for tool in sway grim wl-paste swaymsg; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing (run setup.sh)"; exit 77; }
done

W=$(mktemp -d /tmp/tovik-wayland.XXXXXX)
chmod 755 "$W"
mkdir -p "$W/rt" "$W/home" "$W/lib" "$W/models"
chmod 700 "$W/rt"
SWAY_PID=
cleanup() {
  [ -n "$SWAY_PID" ] && kill "$SWAY_PID" 2>/dev/null || true
  [ -f "$W/sway.pid" ] && kill "$(cat "$W/sway.pid")" 2>/dev/null || true
  wait "$SWAY_PID" 2>/dev/null || true
  rm -rf "$W" 2>/dev/null || true
}
trap cleanup EXIT

# What the session's user may not reach where it lies (a home folder closed to others): the libraries the
# program loads from there, and the stand-in models.
{ ldd "$TOVIK"; ldd "$DRIVER"; } | awk '$3 ~ /^\// { print $3 }' | while read -r lib; do
  case "$lib" in /lib/*|/usr/*) ;; *) cp -n "$lib" "$W/lib/" ;; esac
done
cp -r "$FAKE_MODEL" "$W/models/fake-nemo"
cp -r "$(dirname "$FAKE_MODEL")/tiny-ctc" "$W/models/tiny-ctc"

cat >"$W/sway.cfg" <<EOF
output HEADLESS-1 resolution 1280x800
default_border none
xwayland disable
bindsym --no-repeat Alt_R exec $TOVIK --talk down
bindsym --release Alt_R exec $TOVIK --talk up
EOF

as_user=()
if [ "$(id -u)" = 0 ]; then
  chown -R 65534:65534 "$W"
  as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
fi
BASE_ENV=(PATH=/usr/bin:/bin HOME="$W/home" XDG_RUNTIME_DIR="$W/rt" LD_LIBRARY_PATH="$W/lib" LANG=C.UTF-8 W="$W")
"${as_user[@]}" env -i "${BASE_ENV[@]}" WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman \
  dbus-run-session -- sh -c 'echo "$DBUS_SESSION_BUS_ADDRESS" > "$W/bus"; echo $$ > "$W/sway.pid"; exec sway -c "$W/sway.cfg"' \
  >"$W/sway.log" 2>&1 &
SWAY_PID=$!

display=
for _ in $(seq 1 100); do
  display=$(cd "$W/rt" && ls wayland-* 2>/dev/null | grep -v '\.lock$' | head -n1) || true
  ipc=$(ls "$W"/rt/sway-ipc.*.sock 2>/dev/null | head -n1) || true
  [ -n "$display" ] && [ -n "$ipc" ] && [ -s "$W/bus" ] && break
  sleep 0.1
done
if [ -z "$display" ] || [ -z "$ipc" ]; then
  echo "FAIL: sway did not start"
  cat "$W/sway.log"
  exit 1
fi

status=0
"${as_user[@]}" env -i "${BASE_ENV[@]}" WAYLAND_DISPLAY="$display" SWAYSOCK="$ipc" \
  DBUS_SESSION_BUS_ADDRESS="$(cat "$W/bus")" XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=sway \
  bash "$HERE/wayland_road_session.sh" "$TOVIK" "$TARGET" "$W/models/fake-nemo" "$KEYS" "$DRIVER" || status=$?
if [ "$status" != 0 ]; then
  echo "--- sway (tail)"
  tail -n 30 "$W/sway.log"
fi
exit "$status"
