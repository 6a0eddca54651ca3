#!/bin/bash
# The Win32 keyboard hook, SendInput, clipboard, window in front and focus under Wine in Xvfb, against
# Wine's notepad: keys typed into the Wine desktop reach the hook (and its own SendInput keys come marked
# injected); the paste puts the text into notepad, learns that notepad read it and puts the user's text
# back; a text set by one process is read by the next; the window in front is notepad with its caret.
# usage (under xvfb-run): desktop_wine_test.sh platform_windows_check.exe
set -euo pipefail
CHECK=$1
HERE=$(cd "$(dirname "$0")" && pwd)
source "$HERE/wine_prefix.sh"
trap wine_cleanup EXIT
check() { wine "$CHECK" "$@" 2>>"$WORK/wine.err"; }

wine notepad >/dev/null 2>&1 &
for i in $(seq 1 100); do
  check foreground >"$WORK/fg" || true
  grep -qx 'class Notepad' "$WORK/fg" && break
  sleep 0.1
done

# 1. The window in front, its program, rights and caret; UI Automation where Wine has it.
expect_line "$WORK/fg" "class Notepad"
expect_line "$WORK/fg" "title Untitled - Notepad"
expect_line "$WORK/fg" 'exe C:\windows\system32\notepad.exe'
expect_line "$WORK/fg" "kind 0"
grep -aq '^caret [0-9-]* [0-9-]* [0-9]* [0-9]*$' "$WORK/fg" || fail "no caret of notepad's edit box" "$WORK/fg"
grep -aq '^elevated \(yes\|no\)$' "$WORK/fg" || fail "notepad's rights weren't read" "$WORK/fg"
if grep -aqx 'uia-create 0x80040154' "$WORK/fg"; then
  echo "NOT TRIED: UI Automation's focused element: Wine has no CUIAutomation class (REGDB_E_CLASSNOTREG)"
  expect_line "$WORK/fg" "focused none"
else
  grep -aq '^focused kind 0 text 1' "$WORK/fg" || fail "notepad's edit box isn't an Edit with text" "$WORK/fg"
fi

# 2. The hook: Right Alt and Right Ctrl from the X keyboard, F9 from the check's own SendInput.
check hook 6000 inject >"$WORK/hook" &
HOOK=$!
wait_line "$WORK/hook" '^hook ready' 20 || fail "the hook didn't start" "$WORK/hook"
# The hook is in place once it has seen its own F9.
wait_line "$WORK/hook" '^key vk=0x78 down=0 injected=1 ' 5 || fail "the hook didn't see SendInput's keys" "$WORK/hook"
xdotool key Alt_R Control_R
wait $HOOK || fail "the hook check failed" "$WORK/hook"
for key in "vk=0xa5 down=1 injected=0" "vk=0xa5 down=0 injected=0" "vk=0xa3 down=1 injected=0" \
  "vk=0xa3 down=0 injected=0" "vk=0x78 down=1 injected=1" "vk=0x78 down=0 injected=1"; do
  grep -aq "^key $key scan=[0-9]*\$" "$WORK/hook" || fail "the hook didn't see $key" "$WORK/hook"
done
# SendInput's keys carry their scan codes too (F9: 0x43).
expect_line "$WORK/hook" "key vk=0x78 down=1 injected=1 scan=67"
expect_line "$WORK/hook" "hook stopped"

# 3. A key the handler keeps never reaches notepad: "a" is kept, "b" passes.
check notepad-text >"$WORK/before"
check hook 6000 inject 41 >"$WORK/keep" &
HOOK=$!
wait_line "$WORK/keep" '^key vk=0x78 down=0 injected=1 ' 20 || fail "the hook didn't start" "$WORK/keep"
xdotool type --delay 50 ab
wait $HOOK || fail "the hook check failed" "$WORK/keep"
grep -aq '^key vk=0x41 down=1 injected=0 ' "$WORK/keep" || fail "the hook didn't see A" "$WORK/keep"
check notepad-text >"$WORK/after"
[ "$(cat "$WORK/after")" = "$(cat "$WORK/before")b" ] || fail "notepad got '$(cat "$WORK/after")' after '$(cat "$WORK/before")'"

# 4. The paste into notepad with the clipboard put back.
check paste "Dictated text, ünïcode ✓" "what the user had" >"$WORK/paste" || fail "the paste failed" "$WORK/paste"
expect_line "$WORK/paste" "saved what the user had"
grep -aq '^read 1 after' "$WORK/paste" || fail "notepad's read of the text wasn't seen" "$WORK/paste"
[ "$(grep -a '^notepad ' "$WORK/paste")" = "$(cat "$WORK/after")Dictated text, ünïcode ✓" ] ||
  fail "the text didn't land at notepad's caret" "$WORK/paste"
expect_line "$WORK/paste" "clipboard what the user had"

# 5. The clipboard outlives the process that set it; an unread text is not reported read.
check clipboard-set "héllo wörld" >"$WORK/set"
expect_line "$WORK/set" "read 0"
check clipboard-read >"$WORK/get"
expect_line "$WORK/get" "clipboard héllo wörld"

# 6. A text offered while notepad is in front and read first by another process (a clipboard monitor):
# that read isn't notepad's.
check clipboard-monitor "watched text" >"$WORK/monitor" || fail "the monitor check failed" "$WORK/monitor"
expect_line "$WORK/monitor" "clipboard watched text"
expect_line "$WORK/monitor" "read by the monitor counted 0"

# 7. A text still owed when the process ends through end_process stays on the clipboard.
check clipboard-set-and-end "kept after the end" >"$WORK/end" || fail "the ending check failed" "$WORK/end"
check clipboard-read >"$WORK/kept"
expect_line "$WORK/kept" "clipboard kept after the end"

# 8. Keys sent while the user holds Shift land unshifted, and Shift is held again afterwards.
check notepad-text >"$WORK/before8"
check type-with-shift-held >"$WORK/held" || fail "the held-Shift check failed" "$WORK/held"
expect_line "$WORK/held" "shift held before 1"
expect_line "$WORK/held" "shift held after 1"
[ "$(grep -a '^notepad ' "$WORK/held")" = "$(cat "$WORK/before8")a" ] || fail "the key didn't land unshifted" "$WORK/held"

# 9. A Store app's frame names the process of the app inside it.
check store-frame >"$WORK/store" || fail "the Store frame check failed" "$WORK/store"
expect_line "$WORK/store" "frame-alone self"
expect_line "$WORK/store" "app-process app"
