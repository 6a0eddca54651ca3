#!/bin/sh
# Drives tovik-cmd (path in $1) against a fresh data folder and checks what the settings commands
# leave behind. Prints one line per check and "N passed, M failed"; exits non-zero on any failure.
set -u

CMD=${1:?usage: tovik_cmd_test.sh PATH_TO_TOVIK_CMD}
TMP=$(mktemp -d "${TMPDIR:-/tmp}/tovik-cmd-test.XXXXXX") || exit 2
trap 'rm -rf "$TMP"' EXIT INT TERM

DATA=$TMP/data
export HOME="$TMP/home" XDG_CONFIG_HOME="$TMP/config" XDG_DATA_HOME="$TMP/share"
unset DISPLAY WAYLAND_DISPLAY
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME"

PASSED=0
FAILED=0

pass() { PASSED=$((PASSED + 1)); echo "ok: $1"; }
fail() {
    FAILED=$((FAILED + 1))
    echo "FAILED: $1"
    [ -s "$TMP/out" ] && sed 's/^/  stdout: /' "$TMP/out" | head -5
    [ -s "$TMP/err" ] && sed 's/^/  stderr: /' "$TMP/err" | head -5
    return 0
}

# run NAME [JSON_ARGS]: runs the command; stdout in $TMP/out, stderr in $TMP/err, exit code in $CODE.
run() {
    "$CMD" --data "$DATA" "$@" >"$TMP/out" 2>"$TMP/err"
    CODE=$?
}

# check DESCRIPTION CONDITION...: passes when the condition command succeeds.
check() {
    what=$1
    shift
    if "$@"; then pass "$what"; else fail "$what"; fi
}

# status: the AppStatus keys in their order.
run status
check "status exits 0" test "$CODE" = 0
check "status keys in order" grep -Eq \
    '^\{"model":.*,"downloadSize":.*,"config":\{.*\},"mics":.*,"recent":.*,"isWindows":.*,"words":\{.*\},"betas":.*,"startup":\{.*\},"localModel":.*,"micBlocked":(true|false),"cleanupNotAnswering":(true|false),"credentialStore":"[a-z]+","desktop":\{"session":.*,"steps":\[.*\]\}\}$' \
    "$TMP/out"

# update_config with a talk key: saved to config.json and returned whole.
run update_config '{"patch":{"hotkey":"rightCtrl"}}'
check "update_config hotkey exits 0" test "$CODE" = 0
check "update_config returns the new record" grep -q '"hotkey":"rightCtrl"' "$TMP/out"
check "update_config saves config.json" grep -q '"hotkey": "rightCtrl"' "$DATA/config.json"

# Map entries come out in no fixed order, so empty the one default map before comparing records.
run update_config '{"patch":{"emoji":{}}}'
cp "$TMP/out" "$TMP/settings-before"
cp "$DATA/config.json" "$TMP/config-before"

# update_config with a value of the wrong kind: unchanged settings, nothing saved.
run update_config '{"patch":{"useLLM":"yes"}}'
check "refused patch exits 0" test "$CODE" = 0
check "refused patch returns the unchanged settings" cmp -s "$TMP/out" "$TMP/settings-before"
check "refused patch leaves config.json alone" cmp -s "$DATA/config.json" "$TMP/config-before"

# update_config without a patch: the missing-argument rejection.
run update_config '{}'
check "update_config without patch exits 1" test "$CODE" = 1
check "update_config without patch names the key" grep -q 'missing required key patch' "$TMP/err"

# save_config null: rejected with the reader's error naming struct Config; nothing saved.
run save_config '{"config":null}'
check "save_config null exits 1" test "$CODE" = 1
check "save_config null names struct Config" grep -q 'struct Config' "$TMP/err"
check "save_config null prints the text, not JSON" grep -q '^invalid args `config` for command `save_config`: ' "$TMP/err"
check "save_config null leaves config.json alone" cmp -s "$DATA/config.json" "$TMP/config-before"

# reset_everything keeps openAtLogin false and empties the history.
run update_config '{"patch":{"openAtLogin":false,"userName":"Ana"}}'
check "openAtLogin switched off" grep -q '"openAtLogin":false' "$TMP/out"
run reset_everything
check "reset_everything exits 0 with null" grep -qx 'null' "$TMP/out"
check "reset keeps openAtLogin false" grep -q '"openAtLogin": false' "$DATA/config.json"
check "reset clears userName" grep -q '"userName": ""' "$DATA/config.json"
check "reset leaves an empty history.jsonl" test -f "$DATA/history.jsonl" -a ! -s "$DATA/history.jsonl"

# export_settings blanks velmoAPIKey in the export only.
run update_config '{"patch":{"velmoAPIKey":"sk-test-123"}}'
run export_settings
check "export_settings exits 0" test "$CODE" = 0
EXPORT=$(sed 's/^"//; s/"$//' "$TMP/out")
check "export_settings returns the file's path" test -f "$EXPORT"
check "export names the file Tovik settings.json" test "$(basename "$EXPORT")" = "Tovik settings.json"
check "export blanks velmoAPIKey" grep -q '"velmoAPIKey": ""' "$EXPORT"
check "export holds no key" sh -c '! grep -q sk-test-123 "$1"' sh "$EXPORT"
check "config.json keeps the key" grep -q '"velmoAPIKey": "sk-test-123"' "$DATA/config.json"

# setup_log keeps the first 200 characters.
LONG=$(printf '%0300d' 0)
run setup_log "{\"line\":\"$LONG\"}"
check "setup_log exits 0 with null" grep -qx 'null' "$TMP/out"
check "setup_log cuts at 200 characters" grep -Eq "setup: 0{200}\$" "$DATA/tovik.log"
check "setup_log keeps no more" sh -c '! grep -Eq "setup: 0{201}" "$1"' sh "$DATA/tovik.log"

# changelog: the embedded text with CRLF line ends.
run changelog
check "changelog starts with its heading and CRLF" grep -q '^"# Changelog\\r\\n' "$TMP/out"

# unknown commands and bad input.
run Status
check "unknown command exits 1" test "$CODE" = 1
check "unknown command says so" grep -qx 'Command Status not found' "$TMP/err"
run status '{not json'
check "unreadable JSON_ARGS exits 2" test "$CODE" = 2
run open_link '{"url":5}'
check "wrong argument type exits 1" test "$CODE" = 1
check "wrong argument type is explained" grep -q 'invalid type: integer `5`, expected a string' "$TMP/err"

# 20 calls at once from 20 processes, each changing a key of its own: every change is kept.
for key in userName signOff role industry workNames velmoURL velmoModel mic; do
    "$CMD" --data "$DATA" update_config "{\"patch\":{\"$key\":\"p-$key\"}}" >/dev/null 2>&1 &
done
for key in links emoji appOverrides corrections; do
    "$CMD" --data "$DATA" update_config "{\"patch\":{\"$key\":{\"p-$key\":\"x\"}}}" >/dev/null 2>&1 &
done
for key in vocabulary languages betaOff seenFeatures; do
    "$CMD" --data "$DATA" update_config "{\"patch\":{\"$key\":[\"p-$key\"]}}" >/dev/null 2>&1 &
done
"$CMD" --data "$DATA" update_config '{"patch":{"styleNotes":{"p-styleNotes":["x"]}}}' >/dev/null 2>&1 &
"$CMD" --data "$DATA" update_config '{"patch":{"llmTimeout":33.5}}' >/dev/null 2>&1 &
"$CMD" --data "$DATA" update_config '{"patch":{"chillMotion":false}}' >/dev/null 2>&1 &
"$CMD" --data "$DATA" update_config '{"patch":{"usedHandsFree":true}}' >/dev/null 2>&1 &
wait
KEPT=$(grep -c '"p-[A-Za-z]*"\|"llmTimeout": 33.5\|"chillMotion": false\|"usedHandsFree": true' "$DATA/config.json")
check "20 parallel update_config calls keep all 20 changes ($KEPT kept)" test "$KEPT" = 20

# The 20 synced settings changed at once by 20 processes, three times over: every process exits 0 (no
# thread of the sync outlives the command) and sync.json keeps every change stamp.
synced_patch() {
    case $1 in
        vocabulary|languages|betaOff) echo "{\"patch\":{\"$1\":[\"s$2-$1\"]}}" ;;
        styleNotes) echo "{\"patch\":{\"$1\":{\"s$2\":[\"x\"]}}}" ;;
        corrections|appOverrides|emoji|links) echo "{\"patch\":{\"$1\":{\"s$2-$1\":\"x\"}}}" ;;
        findTodos|todoReminders|findMoments|restoreClipboard|chillMotion|betaFeatures)
            if [ $(($2 % 2)) = 1 ]; then echo "{\"patch\":{\"$1\":false}}"; else echo "{\"patch\":{\"$1\":true}}"; fi ;;
        *) echo "{\"patch\":{\"$1\":\"s$2-$1\"}}" ;;
    esac
}
SYNCED="vocabulary corrections styleNotes appOverrides emoji findTodos todoReminders findMoments restoreClipboard
chillMotion betaFeatures betaOff userName signOff tone languages links role industry workNames"
for round in 1 2 3; do
    SYNC_DATA=$TMP/sync-$round
    # The switches start at the other value, so that every patch is a change.
    if [ $((round % 2)) = 1 ]; then flip=true; else flip=false; fi
    "$CMD" --data "$SYNC_DATA" update_config "{\"patch\":{\"findTodos\":$flip,\"todoReminders\":$flip,\"findMoments\":$flip,\"restoreClipboard\":$flip,\"chillMotion\":$flip,\"betaFeatures\":$flip}}" >/dev/null 2>&1
    rm -f "$SYNC_DATA/sync.json"
    PIDS=""
    for key in $SYNCED; do
        "$CMD" --data "$SYNC_DATA" update_config "$(synced_patch "$key" "$round")" >/dev/null 2>"$TMP/err-$key" &
        PIDS="$PIDS $!"
    done
    CODES=""
    for pid in $PIDS; do
        code=0
        wait "$pid" || code=$?
        CODES="$CODES$code "
    done
    check "20 parallel synced update_config calls all exit 0 (round $round: $CODES)" \
        sh -c '[ -z "$(echo "$1" | tr -d "0 ")" ]' sh "$CODES"
    STAMPS=0
    for key in $SYNCED; do
        if sed -n '/"stamps"/,/}/p' "$SYNC_DATA/sync.json" 2>/dev/null | grep -q "\"$key\": \""; then STAMPS=$((STAMPS + 1)); fi
    done
    check "20 parallel synced update_config calls keep all 20 change stamps (round $round: $STAMPS kept)" test "$STAMPS" = 20
done

echo "$PASSED passed, $FAILED failed"
[ "$FAILED" = 0 ]
