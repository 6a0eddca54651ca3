#!/bin/bash
# tovik-setup-<version>.exe under Wine, in a fresh prefix: installed silently (/S) per user, with the
# program, its DLLs, the time zone database, the Start-menu entry, the uninstall entry and the tovik:
# scheme; the installed tovik.exe runs from there. Then the updater's way: the installer staged as
# Updates\installer.exe and started with --passive by the program's launcher waits while Tovik runs,
# replaces the files and starts Tovik again, and keeps the open-at-login entry pointing at it. Then the
# whole update road: a newer installer, made here from the same program and signed with a key made for
# the test, offered by a feed served over TLS on loopback; the running Tovik's updater checks the feed,
# verifies and stages the installer and starts it with --passive; the installer waits for that Tovik to
# end, replaces the files and starts the new version from the install folder. Last the uninstaller (/S)
# removes all of it but the user's data folder.
# usage: wine_installer_e2e.sh tovik-setup.exe platform_windows_check.exe shell_windows_check.exe VERSION
#          PROGRAM_DIR ICON     (the folder and icon the installer is made from)
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
setup=$1
platform_check=$2
shell_check=$3
version=$4
program_dir=$5
icon=$6
export LC_ALL=C.UTF-8
source "$HERE/../platform/windows/wine_prefix.sh"
source "$HERE/loopback_tls.sh"
mkdir -p "$WORK/data/Updates"
data=$WORK/data
TOVIK_DATA_DIR=$(winpath "$data")
export TOVIK_DATA_DIR TOVIK_UPDATE_FEED_URL=https://127.0.0.1:9/windows/latest.json

# The user's folders in this prefix.
local_app=$(wine cmd /c 'echo %LOCALAPPDATA%' 2>/dev/null | tr -d '\r')
roaming=$(wine cmd /c 'echo %APPDATA%' 2>/dev/null | tr -d '\r')
inst=$(winepath -u "$local_app\\Programs\\Tovik" 2>/dev/null | tr -d '\r')
menu=$(winepath -u "$roaming\\Microsoft\\Windows\\Start Menu\\Programs" 2>/dev/null | tr -d '\r')
uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Tovik'
run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
reg_value() { # key name -> the value's data ("" when there is none)
  wine reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' | sed -n "s/^ *$2 *REG_[A-Z_]* *//p"
}
reg_default() { wine reg query "$1" /ve 2>/dev/null | tr -d '\r' | sed -n 's/^ *(Default) *REG_[A-Z_]* *//p'; }
runs_logged() { grep -c "startup: no web view" "$data/tovik.log" 2>/dev/null || true; }

# 1. Silent install.
started=$SECONDS
cp "$setup" "$WORK/tovik-setup.exe"
timeout 120 wine "$WORK/tovik-setup.exe" /S >"$WORK/setup.out" 2>&1 || fail "the silent install ended with $?" "$WORK/setup.out"
for file in tovik.exe WebView2Loader.dll sherpa-onnx-c-api.dll onnxruntime.dll onnxruntime_providers_shared.dll \
  tzdata/version tzdata/windowsZones.xml uninstall.exe; do
  [ -f "$inst/$file" ] || fail "not installed: $file"
done
echo "silent install: $((SECONDS - started)) s"
[ -f "$menu/Tovik.lnk" ] || fail "no Start-menu entry in $menu"
[ "$(reg_value "$uninstall_key" DisplayVersion)" = "$version" ] || fail "no uninstall entry for $version"
exe_win="$local_app\\Programs\\Tovik\\tovik.exe"
[ "$(reg_value "$uninstall_key" UninstallString)" = "\"$local_app\\Programs\\Tovik\\uninstall.exe\"" ] ||
  fail "uninstall entry: $(reg_value "$uninstall_key" UninstallString)"
[ "$(reg_default 'HKCU\Software\Classes\tovik\shell\open\command')" = "\"$exe_win\" \"%1\"" ] ||
  fail "tovik: scheme: $(reg_default 'HKCU\Software\Classes\tovik\shell\open\command')"
[ -z "$(reg_value "$run_key" Tovik)" ] || fail "the installer switched open at login on; the program decides"

# The installed program runs from where it was installed (its DLLs beside it).
wine "$inst/tovik.exe" --version >"$WORK/version" 2>&1 || fail "tovik.exe --version ended with $?" "$WORK/version"
tr -d '\r' <"$WORK/version" | grep -qx "Tovik $version" || fail "tovik.exe --version" "$WORK/version"
code=0
wine "$inst/tovik.exe" >"$WORK/run.out" 2>&1 || code=$?
[ "$code" -eq 1 ] && grep -q "WebView2 Runtime is not installed" "$WORK/run.out" || fail "the installed tovik.exe: $code" "$WORK/run.out"

# 2. The updater's way: the staged installer.exe, started by the launcher with --passive while Tovik
# runs (here the check holds Tovik's instance for 8 s) and open at login is on.
wine reg add "$run_key" /v Tovik /d "\"C:\\old\\tovik.exe\" --background" /f >/dev/null 2>&1
before=$(runs_logged)
wine "$shell_check" instance app.tovik.windows "$(winpath "$WORK/handed.txt")" 8 >"$WORK/running" 2>&1 &
running=$!
wait_line "$WORK/running" "instance first" 20 || fail "the running Tovik stand-in didn't start" "$WORK/running"
cp "$setup" "$data/Updates/installer.exe"
wine "$platform_check" launch "$(winpath "$data/Updates/installer.exe")" --passive >"$WORK/launch" 2>&1 ||
  fail "the launcher didn't start the installer" "$WORK/launch"
sleep 3
[ "$(runs_logged)" = "$before" ] || fail "the installer didn't wait for the running Tovik" "$data/tovik.log"
wait "$running" || true
for i in $(seq 1 360); do [ "$(runs_logged)" != "$before" ] && break; sleep 0.5; done
echo "restarted after $((i / 2)) s"
[ "$(runs_logged)" != "$before" ] || fail "Tovik wasn't started again after the passive install" "$data/tovik.log"
[ "$(reg_value "$run_key" Tovik)" = "\"$exe_win\" --background" ] || fail "open at login: $(reg_value "$run_key" Tovik)"
# Started without a console, that Tovik shows the missing runtime in a message box, which stays until
# it is answered: it is ended here.
wine taskkill /f /im tovik.exe >/dev/null 2>&1 || true

# 3. The updater's own way. The newer installer (zlib, which makensis packs far sooner than LZMA) and
# its signature, made with a key of this test; the feed that offers it, on loopback over TLS with a
# certificate of a test-only CA.
newer=${version%.*}.$((${version##*.} + 1))
mkdir -p "$WORK/feed/windows" "$WORK/feed/pkg"
package="$WORK/feed/pkg/tovik-setup-$newer.exe"
started=$SECONDS
makensis -V2 -X"SetCompressor /FINAL zlib" -DVERSION="$newer" -DPROGRAM_DIR="$program_dir" -DICON="$icon" \
  -DOUTPUT="$package" "$HERE/../../packaging/windows/tovik.nsi" >"$WORK/makensis.out" 2>&1 ||
  fail "makensis ended with $?" "$WORK/makensis.out"
echo "newer installer made in $((SECONDS - started)) s"
minisign -G -W -p "$WORK/key.pub" -s "$WORK/key.sec" >/dev/null 2>&1 || fail "minisign -G"
minisign -S -s "$WORK/key.sec" -m "$package" -x "$WORK/package.minisig" \
  -t "timestamp:1	file:tovik-setup-$newer.exe	version:$newer" >/dev/null 2>&1 || fail "minisign -S"
loopback_certificate "$WORK" || fail "the test certificates"
python3 "$HERE/https_files.py" "$WORK/feed" 0 "$WORK/server.pem" "$WORK/server.key" >"$WORK/feed.out" 2>&1 &
feed_server=$!
trap 'kill "$feed_server" 2>/dev/null || true; wine_cleanup' EXIT
wait_line "$WORK/feed.out" "^serving [0-9]" 20 || fail "the update host didn't start" "$WORK/feed.out"
port=$(sed -n 's/^serving \([0-9]*\)$/\1/p' "$WORK/feed.out")
printf '{"version":"%s","notes":"Test release %s","platforms":{"linux-x86_64-deb":{"url":"https://127.0.0.1:%s/pkg/none.deb","signature":"eA=="},"windows-x86_64-nsis":{"url":"https://127.0.0.1:%s/pkg/tovik-setup-%s.exe","signature":"%s"}}}' \
  "$newer" "$newer" "$port" "$port" "$newer" "$(base64 -w0 "$WORK/package.minisig")" >"$WORK/feed/windows/latest.json"

# The installed program, marked so that its replacement shows.
printf 'old' >>"$inst/tovik.exe"
cmp -s "$inst/tovik.exe" "$program_dir/tovik.exe" && fail "the installed tovik.exe wasn't marked"
before=$(runs_logged)
rm -f "$data/relaunch.json"
wine "$shell_check" update "https://127.0.0.1:$port/windows/latest.json" "$(base64 -w0 "$WORK/key.pub")" \
  "$(winpath "$WORK/ca.pem")" 6 >"$WORK/update.out" 2>&1 &
updating=$!
wait_line "$WORK/update.out" "^updater " 120 || fail "the updater didn't finish its check" "$WORK/update.out"
grep -aq "^updater installer-started" "$WORK/update.out" || fail "the updater didn't start the installer" "$WORK/update.out"
# That Tovik still holds its instance for a few seconds (its exit handling): nothing is replaced yet.
[ "$(runs_logged)" = "$before" ] || fail "the installer didn't wait for the updater's Tovik" "$data/tovik.log"
cmp -s "$inst/tovik.exe" "$program_dir/tovik.exe" && fail "the installer replaced tovik.exe while Tovik ran"
wait "$updating" || fail "the updater's Tovik ended with $?" "$WORK/update.out"
for i in $(seq 1 360); do [ "$(runs_logged)" != "$before" ] && break; sleep 0.5; done
echo "updated and restarted after $((i / 2)) s"
[ "$(runs_logged)" != "$before" ] || fail "Tovik wasn't started again after the update" "$data/tovik.log"
grep -q "update $newer downloaded, waiting for a safe moment" "$data/tovik.log" ||
  fail "the updater didn't log the download" "$data/tovik.log"
grep -q "update: installing (.*) and relaunching" "$data/tovik.log" || fail "the updater didn't log the install" "$data/tovik.log"
[ "$(reg_value "$uninstall_key" DisplayVersion)" = "$newer" ] ||
  fail "installed version after the update: $(reg_value "$uninstall_key" DisplayVersion)"
cmp -s "$inst/tovik.exe" "$program_dir/tovik.exe" || fail "the update didn't replace tovik.exe"
[ -f "$data/Updates/installer.exe" ] && cmp -s "$data/Updates/installer.exe" "$package" ||
  fail "the updater's installer.exe isn't the signed installer"
grep -q "\"from\":\"$version\",\"to\":\"$newer\"" "$data/relaunch.json" 2>/dev/null ||
  fail "no relaunch record for the new version" "$data/relaunch.json"
[ "$(reg_value "$run_key" Tovik)" = "\"$exe_win\" --background" ] || fail "open at login: $(reg_value "$run_key" Tovik)"
wine taskkill /f /im tovik.exe >/dev/null 2>&1 || true

# 4. The uninstaller leaves the user's data.
timeout 120 wine "$inst/uninstall.exe" /S >"$WORK/uninstall.out" 2>&1 || fail "the uninstaller ended with $?" "$WORK/uninstall.out"
for i in $(seq 1 120); do [ ! -e "$inst" ] && break; sleep 0.5; done
[ ! -e "$inst" ] || fail "left after uninstall: $(ls -R "$inst" | tr '\n' ' ')"
[ ! -e "$menu/Tovik.lnk" ] || fail "the Start-menu entry is left"
wine reg query "$uninstall_key" >/dev/null 2>&1 && fail "the uninstall entry is left"
wine reg query 'HKCU\Software\Classes\tovik' >/dev/null 2>&1 && fail "the tovik: scheme is left"
[ -z "$(reg_value "$run_key" Tovik)" ] || fail "the open-at-login entry is left"
[ -f "$data/tovik.log" ] || fail "the user's data folder went with the program"
echo "PASS"
