#!/bin/bash
# A Qt application as a paste target: FeatherPad editing the empty file $QT_FILE (its settings in a
# folder of their own). Prints "ready" once its window has the keyboard focus; ends with FeatherPad.
# Ctrl+S saves what it holds to the file.
set -u
dir=$(mktemp -d /tmp/tovik-qt.XXXXXX)
: >"$QT_FILE"
# The applications on the accessibility bus, counted.
a11y=$(gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus --method org.a11y.Bus.GetAddress |
  sed "s/^('//; s/',)\$//")
apps() {
  gdbus call --address "$a11y" --dest org.a11y.atspi.Registry --object-path /org/a11y/atspi/accessible/root \
    --method org.a11y.atspi.Accessible.GetChildren | grep -o objectpath | wc -l
}
before=$(apps)
XDG_CONFIG_HOME=$dir featherpad "$QT_FILE" >"$dir/featherpad.out" 2>&1 &
app=$!
trap 'kill $app 2>/dev/null; rm -rf "$dir"' EXIT TERM
w=
for _ in $(seq 100); do
  w=$(xdotool search --onlyvisible --class featherpad 2>/dev/null | tail -n1)
  [ -n "$w" ] && break
  sleep 0.1
done
[ -n "$w" ] || { echo "no FeatherPad window" >&2; exit 1; }
sleep 0.5
xdotool windowfocus --sync "$w"
# Qt joins the accessibility bus a while after its window shows, and tells of the focus only from then
# on: once it is there, the focus leaves the window and comes back, so that the editor's focus is told.
for _ in $(seq 300); do [ "$(apps)" -gt "$before" ] && break; sleep 0.1; done
xdotool windowfocus --sync "$(xwininfo -root | awk '/Window id:/ {print $4}')"
xdotool windowfocus --sync "$w"
echo ready
wait $app
