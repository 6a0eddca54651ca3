#!/bin/bash
# Sourced by the desktop tests: starts a private PulseAudio daemon with one null sink "VirtualMicSink"
# and a virtual input source "VirtualMic" (a remap of the sink's monitor: a real input, as a USB mic is),
# the only input device Tovik lists and the default one. Whatever is played into the sink (PULSE_SINK is
# exported) is what a recording client of "VirtualMic" hears. Exports PULSE_SERVER, VIRTMIC_MODULE
# (unload it to take the microphone away; the sink and its monitor stay) and pulse_cleanup.
export XDG_RUNTIME_DIR=$(mktemp -d /tmp/tovik-pa.XXXXXX)
chmod 700 "$XDG_RUNTIME_DIR"
export PULSE_RUNTIME_PATH=$XDG_RUNTIME_DIR/pulse
mkdir -p "$PULSE_RUNTIME_PATH"
pulseaudio --system=false --daemonize=yes --exit-idle-time=-1 --disallow-exit=no \
  --use-pid-file=yes --log-target=file:$XDG_RUNTIME_DIR/pulse.log -n \
  --load="module-native-protocol-unix auth-anonymous=1 socket=$PULSE_RUNTIME_PATH/native" \
  --load="module-null-sink sink_name=virtmic_sink sink_properties=device.description=VirtualMicSink rate=16000 channels=1" \
  --load="module-remap-source master=virtmic_sink.monitor source_name=virtmic source_properties=device.description=VirtualMic" \
  --load="module-always-sink"
export PULSE_SERVER=unix:$PULSE_RUNTIME_PATH/native
for i in $(seq 1 50); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
VIRTMIC_MODULE=$(pactl list short modules | awk '$2 == "module-remap-source" { print $1; exit }')
export VIRTMIC_MODULE
pactl set-default-sink virtmic_sink
pactl set-default-source virtmic
export PULSE_SINK=virtmic_sink
# Keeps the null sink in 10 ms blocks, as a hardware source would deliver.
parec --latency-msec=10 -d virtmic >/dev/null 2>&1 &
VIRTMIC_KEEPER_PID=$!
# A fresh server delivers nothing for about a second: wait until a recording client gets data.
for i in $(seq 1 50); do
  [ "$(timeout 0.3 parec -d virtmic --latency-msec=10 --raw 2>/dev/null | wc -c)" -gt 0 ] && break
done

pulse_cleanup() {
  kill "$VIRTMIC_KEEPER_PID" 2>/dev/null || true
  [ -f "$PULSE_RUNTIME_PATH/pid" ] && kill "$(cat "$PULSE_RUNTIME_PATH/pid")" 2>/dev/null || true
  rm -rf "$XDG_RUNTIME_DIR"
}
