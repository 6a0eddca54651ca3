# The desktop the desktop benchmarks start their program on, like a user's: a window manager and the
# accessibility bus, with a scratch folder and a clean-up of both and of the program under measure.
# Sourced by bench/run_*.sh: `bench_desktop NAME` makes $WORK (/tmp/NAME.XXXXXX), starts the desktop and
# sets the clean-up for the script's exit; the script keeps the program it measures in $PID.
PID=
OPENBOX_PID=
ATSPI_PID=
WORK=

bench_cleanup() {
  [ -n "$PID" ] && kill -KILL "$PID" 2>/dev/null || true
  [ -n "$OPENBOX_PID" ] && kill "$OPENBOX_PID" 2>/dev/null || true
  [ -n "$ATSPI_PID" ] && kill "$ATSPI_PID" 2>/dev/null || true
  [ -n "$WORK" ] && rm -rf "$WORK" 2>/dev/null || true
}

bench_desktop() {
  WORK=$(mktemp -d "/tmp/$1.XXXXXX")
  trap bench_cleanup EXIT
  openbox >/dev/null 2>&1 &
  OPENBOX_PID=$!
  /usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
  ATSPI_PID=$!
  sleep 1
}

# A loopback port nobody listens on now.
free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
