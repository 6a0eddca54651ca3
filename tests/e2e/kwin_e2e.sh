#!/bin/bash
# The window in front on KDE's compositor: kwin_wayland --virtual run as a user of its own (as root this
# runs it as the user nobody) on a private session bus, with no X server; kwin_driver inside the session
# starts the native Wayland GTK text target and checks what our KWin script reports.
#   kwin_e2e.sh TEXT_TARGET KWIN_DRIVER
set -euo pipefail
TARGET=$1
DRIVER=$2
command -v kwin_wayland >/dev/null || { echo "SKIP: kwin_wayland is missing (run setup.sh)"; exit 77; }

W=$(mktemp -d /tmp/tovik-kwin.XXXXXX)
chmod 755 "$W"
mkdir -p "$W/rt" "$W/home" "$W/lib" "$W/bin" "$W/work"
chmod 700 "$W/rt"
KWIN_PID=
cleanup() {
  [ -f "$W/kwin.pid" ] && kill "$(cat "$W/kwin.pid")" 2>/dev/null || true
  [ -n "$KWIN_PID" ] && kill "$KWIN_PID" 2>/dev/null || true
  wait "$KWIN_PID" 2>/dev/null || true
  rm -rf "$W" 2>/dev/null || true
}
trap cleanup EXIT

# Debian's kwin_wayland carries a file capability (to raise its own limits), which a container without
# that capability refuses to run; a plain copy runs without it.
cp /usr/bin/kwin_wayland "$W/bin/kwin_wayland"
# What the session's user may not reach where it lies (a home folder closed to others): the programs and
# the libraries they load from there.
cp "$TARGET" "$W/bin/text_target"
cp "$DRIVER" "$W/bin/kwin_driver"
{ ldd "$TARGET"; ldd "$DRIVER"; } | awk '$3 ~ /^\// { print $3 }' | while read -r lib; do
  case "$lib" in /lib/*|/usr/*) ;; *) cp -n "$lib" "$W/lib/" ;; esac
done

as_user=()
if [ "$(id -u)" = 0 ]; then
  chown -R 65534:65534 "$W"
  as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
fi
BASE_ENV=(PATH=/usr/bin:/bin HOME="$W/home" XDG_RUNTIME_DIR="$W/rt" LD_LIBRARY_PATH="$W/lib" LANG=C.UTF-8 W="$W")
"${as_user[@]}" env -i "${BASE_ENV[@]}" \
  dbus-run-session -- sh -c 'echo "$DBUS_SESSION_BUS_ADDRESS" > "$W/bus"; echo $$ > "$W/kwin.pid"; exec "$W/bin/kwin_wayland" --virtual --socket wayland-tovik --width 1280 --height 800 --no-lockscreen --no-global-shortcuts --no-kactivities' \
  >"$W/kwin.log" 2>&1 &
KWIN_PID=$!

# KWin is ready once its socket is there and it owns its name on the bus.
ready=
for _ in $(seq 1 300); do
  if [ -S "$W/rt/wayland-tovik" ] && [ -s "$W/bus" ] &&
    "${as_user[@]}" env -i DBUS_SESSION_BUS_ADDRESS="$(cat "$W/bus")" \
      dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
      string:org.kde.KWin 2>/dev/null | grep -q "boolean true"; then
    ready=1
    break
  fi
  kill -0 "$KWIN_PID" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$ready" ]; then
  echo "FAIL: kwin_wayland did not start"
  cat "$W/kwin.log"
  exit 1
fi

status=0
"${as_user[@]}" env -i "${BASE_ENV[@]}" WAYLAND_DISPLAY=wayland-tovik GDK_BACKEND=wayland \
  DBUS_SESSION_BUS_ADDRESS="$(cat "$W/bus")" NO_AT_BRIDGE=1 \
  "$W/bin/kwin_driver" "$W/bin/text_target" "$W/work" || status=$?
if [ "$status" != 0 ]; then
  echo "--- kwin_wayland (tail)"
  tail -n 30 "$W/kwin.log"
fi
exit "$status"
