#!/bin/bash
# The Win32 backends that keep or read state, under Wine: Credential Manager entries (a secret over
# several entries, read back by a new process, a shorter one leaving no stale part, removal), the Run
# value with "--background" and Windows' Startup-apps switch, the microphone privacy settings, known
# folders, the session, the spell checker, the launcher and the platform's words.
# usage (under xvfb-run): stores_wine_test.sh platform_windows_check.exe
set -euo pipefail
CHECK=$1
HERE=$(cd "$(dirname "$0")" && pwd)
source "$HERE/wine_prefix.sh"
trap wine_cleanup EXIT
check() { wine "$CHECK" "$@" 2>>"$WORK/wine.err"; }
run() { # run NAME ARGS...: the check's output in $WORK/NAME; fails the test when the check fails
  local name=$1
  shift
  check "$@" >"$WORK/$name" || fail "check $* failed" "$WORK/$name"
}
reg_value() { wine reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' | awk -v v="$2" '$1 == v { $1 = ""; print substr($0, 2) }'; }

# 1. Credentials: 3,000 characters (surrogate pairs included) over three entries, read by a new process.
run cw1 cred write Tovik session 3000 7
run cr1 cred read Tovik session 3000 7
expect_line "$WORK/cr1" "same"
for part in 0 1 2 3; do check cred raw Tovik session $part; done >"$WORK/raw1"
expect_line "$WORK/raw1" "raw session.Tovik 2560 bytes user session"
expect_line "$WORK/raw1" "raw session.Tovik#2 2560 bytes user session"
grep -aq '^raw session.Tovik#3 [0-9]* bytes user session$' "$WORK/raw1" || fail "no third part" "$WORK/raw1"
expect_line "$WORK/raw1" "raw session.Tovik#4 missing"
# Another user's entry is its own.
run cw2 cred write Tovik google 40 3
run cw3 cred write Tovik session 12 9
check cred raw Tovik session 1 >"$WORK/raw2"
expect_line "$WORK/raw2" "raw session.Tovik#2 missing"
run cr2 cred read Tovik session 12 9
expect_line "$WORK/cr2" "same"
run cr3 cred read Tovik google 40 3
expect_line "$WORK/cr3" "same"
run cd1 cred remove Tovik session
run cr4 cred read Tovik session 12 9
expect_line "$WORK/cr4" "none"
run cd2 cred remove Tovik session
expect_line "$WORK/cd2" "removed"

# 2. Open at login: the Run value and the Startup-apps switch.
RUN='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
APPROVED='HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\StartupApproved\Run'
run as0 autostart status
expect_line "$WORK/as0" "registered 0"
run as1 autostart enable
expect_line "$WORK/as1" "registered 1"
expect_line "$WORK/as1" "switched-off 0"
value=$(reg_value "$RUN" Tovik)
case "$value" in
  *platform_windows_check.exe\ --background) ;;
  *) fail "the Run value is '$value'" ;;
esac
approved=$(reg_value "$APPROVED" Tovik)
[[ "$approved" == *"REG_BINARY"*"020000000000000000000000"* ]] || fail "the StartupApproved value is '$approved'"
wine reg add "$APPROVED" /v Tovik /t REG_BINARY /d 030000000000000000000000 /f >/dev/null 2>&1
run as2 autostart status
expect_line "$WORK/as2" "switched-off 1"
run as3 autostart disable
expect_line "$WORK/as3" "registered 0"
[ -z "$(reg_value "$RUN" Tovik)" ] || fail "the Run value is still there"

# 3. The microphone privacy settings.
CONSENT='Software\Microsoft\Windows\CurrentVersion\CapabilityAccessManager\ConsentStore\microphone'
run pv0 privacy
expect_line "$WORK/pv0" "blocked 0"
wine reg add "HKCU\\$CONSENT\\NonPackaged" /v Value /t REG_SZ /d DENY /f >/dev/null 2>&1
run pv1 privacy
expect_line "$WORK/pv1" "blocked 1"
wine reg add "HKCU\\$CONSENT\\NonPackaged" /v Value /t REG_SZ /d Allow /f >/dev/null 2>&1
wine reg add 'HKLM\SOFTWARE\Policies\Microsoft\Windows\AppPrivacy' /v LetAppsAccessMicrophone /t REG_DWORD /d 2 /f >/dev/null 2>&1
run pv2 privacy
expect_line "$WORK/pv2" "blocked 1"
wine reg add 'HKLM\SOFTWARE\Policies\Microsoft\Windows\AppPrivacy' /v LetAppsAccessMicrophone /t REG_DWORD /d 1 /f >/dev/null 2>&1
run pv3 privacy
expect_line "$WORK/pv3" "blocked 0"

# 4. Known folders, the session, the platform's words.
run fo folders
grep -aq '^app-data C:\\users\\.*\\AppData\\Roaming$' "$WORK/fo" || fail "no roaming application-data folder" "$WORK/fo"
grep -aq '^downloads C:\\users\\.*\\Downloads$' "$WORK/fo" || fail "no Downloads folder" "$WORK/fo"
run se session
grep -aq '^idle [0-9][0-9]*$' "$WORK/se" || fail "no idle time" "$WORK/se"
expect_line "$WORK/se" "locked 0"
expect_line "$WORK/se" "screen-saver 0"
if grep -aq '^raw WTSSessionInfoEx failed' "$WORK/se"; then
  echo "NOT TRIED: the session's lock state: Wine's WTSQuerySessionInformationW doesn't answer WTSSessionInfoEx"
fi
grep -aq '^raw SHQueryUserNotificationState 0x00000000 state 5$' "$WORK/se" ||
  fail "SHQueryUserNotificationState didn't answer 'accepts notifications'" "$WORK/se"
expect_line "$WORK/se" "busy 0"
run wo words
expect_line "$WORK/wo" "default-mic Windows default"

# 5. The spell checker: Wine has no ISpellChecker factory, so every word counts as known.
run sp spell hello helo
if grep -aqx 'factory 0x80040154' "$WORK/sp"; then
  echo "NOT TRIED: ISpellChecker: Wine has no spell checker factory (REGDB_E_CLASSNOTREG); every word counts as known"
  expect_line "$WORK/sp" "word helo known"
else
  expect_line "$WORK/sp" "word hello known"
  expect_line "$WORK/sp" "word helo unknown"
fi

# 6. The launcher: an installer started with arguments that need quoting; a link that isn't a web
# address is refused.
WORKWIN=$(winpath "$WORK")
run la launch "$(winpath "$CHECK")" write-args "$WORKWIN\\args.txt" "/S" 'a "quoted" word' 'C:\dir with space\'
expect_line "$WORK/la" "url notepad.exe That link can't be opened."
for i in $(seq 1 100); do [ -s "$WORK/args.txt" ] && break; sleep 0.1; done
sleep 0.3
printf '[/S]\n[a "quoted" word]\n[C:\\dir with space\\]\n' >"$WORK/args.expected"
cmp -s "$WORK/args.txt" "$WORK/args.expected" || fail "the installer got other arguments" "$WORK/args.txt"
