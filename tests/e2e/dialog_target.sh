#!/bin/bash
# A GTK dialog as a paste target: zenity's text entry. Prints "ready" once the dialog has the keyboard
# focus; ends with the dialog.
set -u
zenity --entry --title "Tovik target" --text "Say something:" &
dialog=$!
trap 'kill $dialog 2>/dev/null' EXIT TERM
w=
for _ in $(seq 100); do
  w=$(xdotool search --onlyvisible --name '^Tovik target$' 2>/dev/null | tail -n1)
  [ -n "$w" ] && break
  sleep 0.1
done
[ -n "$w" ] || { echo "no dialog window" >&2; exit 1; }
sleep 0.5
xdotool windowactivate --sync "$w" 2>/dev/null || xdotool windowfocus --sync "$w"
echo ready
wait $dialog
