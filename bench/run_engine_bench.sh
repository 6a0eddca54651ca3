#!/bin/bash
# Runs the talk-key latency benchmark under Xvfb with the private virtual microphone of the desktop tests,
# a steady tone playing into it. usage: xvfb-run -a bench/run_engine_bench.sh build/tovik_bench
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
source "$HERE/../tests/e2e/pulse_virtual_mic.sh"
TONE=$(mktemp /tmp/tovik-tone.XXXXXX.wav)
sox -n -r 16000 -c 1 "$TONE" synth 60 sine 440 vol 0.3
paplay "$TONE" & PLAY=$!
trap 'kill $PLAY 2>/dev/null; rm -f "$TONE"; pulse_cleanup' EXIT
sleep 0.3
"$1" --benchmark_filter='KeyDown|KeyUp'
