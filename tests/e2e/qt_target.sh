#!/bin/bash
# A Qt application as a paste target: FeatherPad editing the empty file $QT_FILE (its settings in a
# folder of their own). Qt 5 joins the accessibility bus at its start without a race only where the
# display names the bus (the root window's AT_SPI_BUS, which Tovik writes where the switch is on): the
# target waits for it first, and says so on its output when it never comes. Prints "ready" once
# FeatherPad is on the bus and its window has the keyboard focus; ends with FeatherPad. Ctrl+S saves
# what it holds to the file.
set -u
dir=$(mktemp -d /tmp/tovik-qt.XXXXXX)
: >"$QT_FILE"
a11y=$(gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus --method org.a11y.Bus.GetAddress |
  sed "s/^('//; s/',)\$//")
named() { [ "$(xprop -root AT_SPI_BUS 2>/dev/null)" = "AT_SPI_BUS(STRING) = \"$a11y\"" ]; }
for _ in $(seq 200); do named && break; sleep 0.05; done
named || { echo "the display does not name the accessibility bus: $(xprop -root AT_SPI_BUS 2>&1)"; exit 1; }
# Whether FeatherPad's process is among the applications on the accessibility bus.
joined() {
  gdbus call --address "$a11y" --dest org.a11y.atspi.Registry --object-path /org/a11y/atspi/accessible/root \
    --method org.a11y.atspi.Accessible.GetChildren | grep -o "':1\.[0-9]*'" | tr -d "'" | while read -r name; do
    gdbus call --address "$a11y" --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
      --method org.freedesktop.DBus.GetConnectionUnixProcessID "$name" 2>/dev/null
  done | grep -qx "(uint32 $app,)"
}
XDG_CONFIG_HOME=$dir featherpad "$QT_FILE" >"$dir/featherpad.out" 2>&1 &
app=$!
trap 'kill $app 2>/dev/null; rm -rf "$dir"' EXIT TERM
w=
for _ in $(seq 300); do
  w=$(xdotool search --onlyvisible --class featherpad 2>/dev/null | tail -n1)
  [ -n "$w" ] && break
  sleep 0.1
done
[ -n "$w" ] || { echo "no FeatherPad window"; exit 1; }
for _ in $(seq 300); do joined && break; sleep 0.1; done
joined || { echo "FeatherPad did not join the accessibility bus"; exit 1; }
xdotool windowactivate --sync "$w" 2>/dev/null || xdotool windowfocus --sync "$w"
echo ready
wait $app
