#!/usr/bin/env bash
# Runs every test: the style check of the changed files, the whole suite against the regular build, the
# Windows build's tests under Wine, then the unit tests again under AddressSanitizer and
# UndefinedBehaviorSanitizer. Run ./setup.sh first.
set -euo pipefail
cd "$(dirname "$0")"
JOBS=$(nproc)
DEPS=${TOVIK_DEPS:-$HOME/.cache/tovik-deps}

# What the work tree holds outside git's own record (changed and new files, with their contents): a
# test run must leave it as it found it.
tree_state() {
  git status --porcelain=v1 --untracked-files=all -z | tr '\0' '\n' |
    while IFS= read -r entry; do
      [ -n "$entry" ] || continue
      path=${entry:3}
      if [ -f "$path" ]; then echo "$entry $(sha256sum < "$path")"; else echo "$entry"; fi
    done
}
before=$(tree_state)

echo "== build"
cmake --build build -j"$JOBS"

echo "== style of the changed files"
tools/check_style.sh

echo "== tests"
ctest --test-dir build --output-on-failure -j"$JOBS" --timeout 300

echo "== the Windows build under Wine"
cmake --build build-windows -j"$JOBS"
# Each Wine test boots its own prefix of about 0.4 GB, so a few at a time keep the disk they hold small.
WINE_JOBS=$((JOBS < 3 ? JOBS : 3))
ctest --test-dir build-windows --output-on-failure -j"$WINE_JOBS" --timeout 300

echo "== unit tests under sanitizers"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTOVIK_SANITIZE=ON -DTOVIK_TESTS_ONLY=ON \
  -DTOVIK_DEPS="$DEPS" -DTOVIK_CCACHE=ON >/dev/null
cmake --build build-asan -j"$JOBS" --target tovik_tests
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j"$JOBS" --timeout 300

echo "== fuzz targets, a few seconds each under sanitizers"
fuzz/run.sh 5

echo "== work tree"
after=$(tree_state)
if [ "$before" != "$after" ]; then
  echo "the tests left the work tree changed:" >&2
  diff <(echo "$before") <(echo "$after") >&2 || true
  exit 1
fi
