#!/bin/bash
# `tovik --talk`: a malformed command is refused with its usage (2); a well-formed one with no Tovik
# running says so (1) and never starts one (no instance socket is left behind).
#   talk_command_test.sh TOVIK
set -uo pipefail
TOVIK=$1
RUN=$(mktemp -d /tmp/tovik-talk.XXXXXX)
trap 'rm -rf "$RUN"' EXIT
chmod 700 "$RUN"
failed=0
expect() {
  local want_code=$1 want_text=$2
  shift 2
  local out code
  out=$(XDG_RUNTIME_DIR=$RUN TOVIK_DATA_DIR=$RUN/data timeout 20 "$TOVIK" "$@" 2>&1)
  code=$?
  if [ "$code" != "$want_code" ] || ! grep -qF -- "$want_text" <<<"$out"; then
    echo "FAIL: tovik $* exited $code with \"$out\" (wanted $want_code and \"$want_text\")"
    failed=1
  fi
}
expect 2 "usage: tovik --talk down|up|cancel|hands-free" --talk
expect 2 "usage: tovik --talk down|up|cancel|hands-free" --talk sideways
expect 2 "usage: tovik --talk down|up|cancel|hands-free" --talk down up
expect 1 "Tovik isn't running." --talk down
expect 1 "Tovik isn't running." --talk cancel
expect 1 "Tovik isn't running." --talk hands-free
if ls "$RUN"/tovik/*.sock >/dev/null 2>&1 || [ -e "$RUN/data" ]; then
  echo "FAIL: a talk command started a program"
  failed=1
fi
[ "$failed" = 0 ] && echo PASS
exit "$failed"
