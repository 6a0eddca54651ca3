#!/bin/bash
# The Windows page shell under Wine, where no WebView2 runtime runs: shell_windows_check drives the shell
# with fake web views (windows, pages and their policy, the bridge's gate and replies, events, the
# side windows, the tray); tovik.exe tells that the runtime is missing and ends with 1; the single
# instance hands a second start's arguments over, and a tovik: link opened through the system reaches
# the running instance through tovik.exe.
# usage: wine_shell_e2e.sh shell_windows_check.exe tovik.exe
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
check=$1
tovik=$2
export LC_ALL=C.UTF-8
source "$HERE/../../platform/windows/wine_prefix.sh"
mkdir -p "$WORK/data"
TOVIK_DATA_DIR=$(winpath "$WORK/data")
export TOVIK_DATA_DIR TOVIK_UPDATE_FEED_URL=https://127.0.0.1:9/windows/latest.json

# The shell with fake web views.
wine "$check" shell >"$WORK/out" 2>"$WORK/err" || fail "the shell check ended with $?" "$WORK/err"
tr -d '\r' <"$WORK/out" >"$WORK/shell.txt"
while IFS= read -r line; do
  expect_line "$WORK/shell.txt" "$line"
done <<'LINES'
main-window yes
main-client 1040x700
main-decorated yes
main-hidden yes
main-page tovik-app://localhost/index.html
main-scripts yes
main-web-view-fills yes
asset-page text/html csp yes
asset-missing none
asset-foreign none
listen {"ok":true,"value":1}
refused {"ok":false,"value":"Command changelog not allowed by ACL"}
changelog ok
unknown {"ok":false,"value":"Command no_such_command not found"}
malformed {"ok":false,"value":"Invalid command call"}
event {"handler":7,"event":"{\"event\":\"x\",\"id\":1,\"payload\":{\"a\":1}}"}
event-after-new-document none
after-paint yes
main-least-client 820x560
close-hides yes
chip-noactivate yes
chip-toolwindow yes
chip-topmost yes
chip-transparent-view yes
chip-page-held yes
chip-page tovik-app://localhost/chip.html
chip-click-through yes
chip-shown yes
chip-placed 200,150 300x40
chip-left-focus-alone yes
chip-hidden yes
side-exists yes
primary-monitor yes
tray built
tray-click-opens-main yes
taskbar-created survived
main-visible-asked yes
LINES
grep -q "startup: main window painted" "$WORK/data/tovik.log" || fail "no paint line in tovik.log" "$WORK/data/tovik.log"

# No WebView2 runtime: what is missing and where to get it, and the start ends with 1.
code=0
wine "$tovik" >"$WORK/out" 2>"$WORK/err" || code=$?
[ "$code" -eq 1 ] || fail "no runtime: exit code $code" "$WORK/err"
grep -q "the Microsoft Edge WebView2 Runtime is not installed" "$WORK/err" || fail "no word of the runtime" "$WORK/err"
grep -q "Install the Microsoft Edge WebView2 Runtime" "$WORK/err" || fail "no word of where to get it" "$WORK/err"

# One instance: a second start hands its arguments to the first and ends.
handed=$WORK/handed.txt
wine "$check" instance app.tovik.test "$(winpath "$handed")" 30 >"$WORK/first" 2>>"$WORK/err" &
first=$!
wait_line "$WORK/first" "instance first" 20 || fail "the first instance didn't start" "$WORK/first"
wine "$check" instance app.tovik.test "$(winpath "$handed")" 0 "second start" >"$WORK/second" 2>>"$WORK/err"
tr -d '\r' <"$WORK/second" | grep -qx "instance handed-over" || fail "the second start wasn't handed over" "$WORK/second"
wait_line "$handed" "|second start$" 10 || fail "the first instance didn't get the arguments" "$handed"

# A tovik: link opened through the system starts tovik.exe (registered per user, as the installer does),
# which hands the link to the running instance (here the check, holding Tovik's own instance names).
wine "$check" instance app.tovik.windows "$(winpath "$WORK/links.txt")" 30 >"$WORK/running" 2>>"$WORK/err" &
wait_line "$WORK/running" "instance first" 20 || fail "the running instance didn't start" "$WORK/running"
exe=$(winpath "$tovik")
scheme() { # registry root: the scheme's keys as the installer writes them
  wine reg add "$1\tovik" /ve /d "URL:Tovik" /f >/dev/null 2>&1
  wine reg add "$1\tovik" /v "URL Protocol" /d "" /f >/dev/null 2>&1
  wine reg add "$1\tovik\shell\open\command" /ve /d "\"$exe\" \"%1\"" /f >/dev/null 2>&1
}
scheme 'HKCU\Software\Classes'
if ! wine reg query 'HKCR\tovik\shell\open\command' >/dev/null 2>&1; then
  # Wine 8 doesn't merge the user's classes into HKEY_CLASSES_ROOT: the same keys machine-wide.
  echo "NOT TRIED: a link's scheme found among the user's classes (Wine keeps HKCU\Software\Classes apart)"
  scheme 'HKLM\Software\Classes'
fi
wine "$check" open "tovik://sign-in?code=abc" >"$WORK/open" 2>>"$WORK/err" || fail "the link didn't open" "$WORK/open"
wait_line "$WORK/links.txt" "tovik.exe|tovik://sign-in?code=abc$" 20 || fail "the link didn't reach the running instance" "$WORK/links.txt"
echo "PASS"
