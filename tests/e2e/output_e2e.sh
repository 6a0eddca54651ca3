#!/bin/sh
# Text output on a real desktop: a private X server (Xvfb), a private D-Bus session and the
# accessibility bus, the GTK text target and the driver that checks foreground, focus, paste and copy.
# Usage: output_e2e.sh <output_driver> <text_target>
set -eu
driver=$1
target=$2
exec xvfb-run -a -s "-screen 0 1024x768x24" dbus-run-session -- sh -c '
  /usr/libexec/at-spi-bus-launcher --launch-immediately &
  launcher=$!
  trap "kill $launcher 2>/dev/null || true" EXIT
  export NO_AT_BRIDGE=0 GTK_A11Y=atspi
  "$0" "$1"
' "$driver" "$target"
