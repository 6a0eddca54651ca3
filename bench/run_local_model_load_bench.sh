#!/bin/bash
# One tidy-up by the local model (the tiny stand-in) on a busy machine, with the model's threads
# waiting passively (the program as it starts) and spinning while they wait (the OpenMP runtime's own
# default, which the program had before it chose), side by side in one run. The load is BUSY busy-loop
# processes (default 2.5 per processor, at most 32), each ended after 30 minutes at the latest. Each
# round runs the program's "--qwen" trial once each way, in alternating order; the trial prints a cold
# tidy-up (the prompt not in the token cache) and a warm one. Prints every figure, then the medians.
# usage: bench/run_local_model_load_bench.sh build/tovik ~/.cache/tovik-deps/test-models-2/tiny-qwen-full-size.gguf [ROUNDS]
set -euo pipefail
TOVIK=$1
TINY=$2
ROUNDS=${3:-3}
CORES=$(nproc)
BUSY=${BUSY:-$(( CORES * 5 / 2 ))}
[ "$BUSY" -le 32 ] || BUSY=32
[ -f "$TINY" ] || { echo "no tiny model at $TINY (run setup.sh)" >&2; exit 1; }

work=$(mktemp -d /tmp/tovik-load-bench.XXXXXX)
busy=()
cleanup() {
  for pid in "${busy[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait "${busy[@]}" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/data/Models"
cp --sparse=always "$TINY" "$work/data/Models/Qwen3-4B-Instruct-2507-Q4_K_M.gguf"
printf '{"useLLM": false, "betaFeatures": false}' >"$work/data/config.json"

for _ in $(seq 1 "$BUSY"); do
  timeout 1800 sh -c 'while :; do :; done' &
  busy+=($!)
done
echo "load: $BUSY busy-loop processes on $CORES processors"

# Runs the trial one way ("passive" or "spinning"); appends "way cold_ms cold_by warm_ms warm_by".
trial() {
  local way=$1 out=$work/$1.out
  local spin=()
  [ "$way" = spinning ] && spin=(GOMP_SPINCOUNT=300000)
  env -u OMP_WAIT_POLICY -u GOMP_SPINCOUNT -u DISPLAY -u WAYLAND_DISPLAY "${spin[@]}" TOVIK_DATA_DIR="$work/data" \
    timeout 600 "$TOVIK" --qwen >"$out" 2>"$work/$way.err" || echo "($way: exit code $?)" >&2
  local cold warm
  cold=$(sed -n 's/^cold: \([0-9]*\) ms by \(.*\)$/\1 \2/p' "$out" | head -n1 | tr ' ' '_' | sed 's/_/ /')
  warm=$(sed -n 's/^warm: \([0-9]*\) ms by \(.*\)$/\1 \2/p' "$out" | head -n1 | tr ' ' '_' | sed 's/_/ /')
  echo "$way ${cold:-none none} ${warm:-none none}" | tee -a "$work/figures"
}

echo "way cold_ms cold_by warm_ms warm_by"
for round in $(seq 1 "$ROUNDS"); do
  if [ $((round % 2)) = 1 ]; then trial passive; trial spinning; else trial spinning; trial passive; fi
done

echo
echo "medians over $ROUNDS rounds (ms; 'by rules' means the tidy-up gave up on the model):"
python3 - "$work/figures" <<'PY'
import statistics, sys
rows = [line.split() for line in open(sys.argv[1]) if line.strip()]
for way in ("passive", "spinning"):
    mine = [r for r in rows if r[0] == way]
    def med(i):
        values = [int(r[i]) for r in mine if r[i].isdigit()]
        return f"{statistics.median(values):.0f}" if values else "none"
    fell = sum(1 for r in mine for i in (2, 4) if not r[i].startswith("Qwen3"))
    print(f"{way:9} cold {med(1):>7}  warm {med(3):>7}  fell back {fell} of {2 * len(mine)}")
PY
