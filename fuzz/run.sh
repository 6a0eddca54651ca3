#!/usr/bin/env bash
# Builds every fuzz target (clang with libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer) in
# build-fuzz/ and runs each for SECONDS seconds (default 5), all at once, from its seed corpus in
# fuzz/corpus/<name>/ and what earlier runs found in build-fuzz/corpus/<name>/.
#   fuzz/run.sh [SECONDS] [NAME...]
# A crash, a sanitizer report or a time-out fails the run; its input is kept in build-fuzz/crashes/<name>/
# and its report in build-fuzz/logs/<name>.log.
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_EACH=${1:-5}
shift || true
CLANG=${TOVIK_FUZZ_CLANG:-clang-16}
DEPS=${TOVIK_DEPS:-$HOME/.cache/tovik-deps}
OUT=build-fuzz
SYMBOLIZER=$(command -v llvm-symbolizer || true)

cmake -S . -B "$OUT" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER="$CLANG" \
  -DCMAKE_CXX_COMPILER="${CLANG/clang/clang++}" -DTOVIK_FUZZ=ON -DTOVIK_TESTS_ONLY=ON -DTOVIK_DEPS="$DEPS" \
  -DTOVIK_CCACHE=ON >/dev/null
cmake --build "$OUT" -j"${TOVIK_FUZZ_JOBS:-$(nproc)}" --target tovik_fuzz

names=("$@")
if [ ${#names[@]} -eq 0 ]; then
  for source in fuzz/*_fuzz.cpp; do names+=("$(basename "$source" _fuzz.cpp)"); done
fi

declare -A pids
for name in "${names[@]}"; do
  mkdir -p "$OUT/corpus/$name" "$OUT/crashes/$name" "$OUT/logs" "fuzz/corpus/$name"
  ASAN_SYMBOLIZER_PATH=$SYMBOLIZER ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$OUT/fuzz/${name}_fuzz" -max_total_time="$SECONDS_EACH" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
    -artifact_prefix="$OUT/crashes/$name/" "$OUT/corpus/$name" "fuzz/corpus/$name" >"$OUT/logs/$name.log" 2>&1 &
  pids[$name]=$!
done

failed=0
for name in "${names[@]}"; do
  if wait "${pids[$name]}"; then
    echo "fuzz $name: $(grep -o 'Done [0-9]* runs' "$OUT/logs/$name.log" | tail -1)"
  else
    echo "fuzz $name: FAILED (report in $OUT/logs/$name.log, input in $OUT/crashes/$name/)"
    tail -n 40 "$OUT/logs/$name.log"
    failed=1
  fi
done
exit $failed
