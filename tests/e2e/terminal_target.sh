#!/bin/bash
# A terminal as a paste target: sakura (a VTE terminal) running cat, with no line editing and no echo,
# into the file $TERM_FILE, so every byte the terminal receives lands there at once. Prints "ready"
# once the terminal window has the keyboard focus; ends with the terminal.
set -u
dir=$(mktemp -d /tmp/tovik-term.XXXXXX)
: >"$TERM_FILE"
XDG_CONFIG_HOME=$dir sakura -x "sh -c 'stty -icanon -echo; exec cat > \"$TERM_FILE\"'" &
sakura=$!
trap 'kill $sakura 2>/dev/null; rm -rf "$dir"' EXIT TERM
w=
for _ in $(seq 100); do
  w=$(xdotool search --onlyvisible --class sakura 2>/dev/null | tail -n1)
  [ -n "$w" ] && break
  sleep 0.1
done
[ -n "$w" ] || { echo "no terminal window" >&2; exit 1; }
sleep 0.5
xdotool windowfocus --sync "$w"
echo ready
wait $sakura
