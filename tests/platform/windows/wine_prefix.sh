#!/bin/bash
# Sourced by the Wine tests: a private Wine prefix made for this test (64-bit, quiet, no Mono or Gecko
# prompts) in a temporary folder, and `wine_cleanup`, which stops its wine server and removes it.
# Exports WINEPREFIX, WINEDEBUG, WINEDLLOVERRIDES and WORK (a scratch folder inside the prefix's parent).
# Exits 77 (skipped) when wine is not installed.
command -v wine >/dev/null || { echo "SKIP: wine is not installed"; exit 77; }
WORK=$(mktemp -d /tmp/tovik-wine.XXXXXX)
export WORK
export WINEPREFIX=$WORK/prefix
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win64
wine_cleanup() {
  wineserver -k 2>/dev/null || true
  rm -rf "$WORK"
}
# Removed however the test ends, also when the prefix cannot be made; a test that sets its own trap
# calls wine_cleanup from it.
trap wine_cleanup EXIT
wineboot -i >"$WORK/wineboot.log" 2>&1 || { cat "$WORK/wineboot.log"; echo "FAIL: wineboot"; exit 1; }
wineserver -w 2>/dev/null || true

# Waits until the file $1 holds a line matching $2 (at most $3 seconds, default 10).
wait_line() {
  local file=$1 pattern=$2 limit=${3:-10} i
  for i in $(seq 1 $((limit * 20))); do
    grep -aq -- "$pattern" "$file" 2>/dev/null && return 0
    sleep 0.05
  done
  return 1
}

# Runs the command $@ (a wine call whose output may be written twice) and ends with its exit code,
# running it a second time when the first was killed (137). On a loaded machine the wine server now and
# then kills a process that has already said its last word but is slow to leave; the second run must
# then pass on its own.
rerun_if_killed() {
  local code=0
  "$@" || code=$?
  if [ "$code" -eq 137 ]; then
    echo "note: '$*' was killed (137); running it again" >&2
    code=0
    "$@" || code=$?
  fi
  return "$code"
}

# Fails the test with the text and the given output file.
fail() {
  echo "FAIL: $1"
  [ -n "${2:-}" ] && [ -f "$2" ] && { echo "--- output"; cat "$2"; }
  exit 1
}

# Requires the output file $1 to hold a line that is exactly $2.
expect_line() {
  grep -aqxF -- "$2" "$1" || fail "expected the line '$2'" "$1"
}

# The Windows form of the path $1.
winpath() { winepath -w "$1" 2>/dev/null | tr -d '\r'; }

# The stand-in speech and CTC models of the folder $2 (fake-nemo, tiny-ctc) where the program keeps its
# models in the data folder $1.
install_stand_in_models() {
  local data=$1 models=$2 part
  local model="$data/Models/sherpa-onnx-nemo-parakeet-tdt-0.6b-v3-int8"
  local ctc="$data/Models/sherpa-onnx-nemo-parakeet_tdt_ctc_110m-en-36000-int8"
  mkdir -p "$model" "$ctc"
  for part in encoder decoder joiner; do cp "$models/fake-nemo/$part.onnx" "$model/$part.int8.onnx"; done
  cp "$models/fake-nemo/tokens.txt" "$model/tokens.txt"
  cp "$models/tiny-ctc/accept/"* "$ctc/"
}
