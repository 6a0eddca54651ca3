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
  [ -f "${PULSE_RUNTIME_PATH:-/nonexistent}/pid" ] && kill "$(cat "$PULSE_RUNTIME_PATH/pid")" 2>/dev/null || true
  [ -n "$WORK" ] && rm -rf "$WORK" 2>/dev/null || true
}

bench_desktop() {
  WORK=$(mktemp -d "/tmp/$1.XXXXXX")
  trap bench_cleanup EXIT
  openbox >/dev/null 2>&1 &
  OPENBOX_PID=$!
  /usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
  ATSPI_PID=$!
  # A sound server with one microphone and one speaker, as a user's desktop has (both silent).
  export PULSE_RUNTIME_PATH=$WORK/pulse
  mkdir -m 700 -p "$PULSE_RUNTIME_PATH"
  pulseaudio --system=false --daemonize=yes --exit-idle-time=-1 -n --use-pid-file=yes \
    --log-target=file:"$WORK/pulse.log" \
    --load="module-native-protocol-unix auth-anonymous=1 socket=$PULSE_RUNTIME_PATH/native" \
    --load="module-null-sink sink_name=speaker" --load="module-null-source source_name=mic"
  export PULSE_SERVER=unix:$PULSE_RUNTIME_PATH/native
  sleep 1
}

# A loopback port nobody listens on now.
free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# Makes a fresh start's folders under DIR (data, config, share, cache, run) and installs the stand-in
# speech and CTC models from $FAKE_MODEL into DIR/data.
bench_data_folder() {
  local dir=$1
  local model=$dir/data/Models/sherpa-onnx-nemo-parakeet-tdt-0.6b-v3-int8
  local ctc=$dir/data/Models/sherpa-onnx-nemo-parakeet_tdt_ctc_110m-en-36000-int8
  mkdir -p "$model" "$ctc" "$dir/config" "$dir/share" "$dir/cache" "$dir/run"
  chmod 700 "$dir/run"
  for part in encoder decoder joiner; do cp "$FAKE_MODEL/$part.onnx" "$model/$part.int8.onnx"; done
  cp "$FAKE_MODEL/tokens.txt" "$model/tokens.txt"
  cp "$(dirname "$FAKE_MODEL")/tiny-ctc/accept/"* "$ctc/"
}
