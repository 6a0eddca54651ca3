#!/usr/bin/env bash
# The Debian package on a clean Debian machine of the given release (bookworm or trixie): a minbase root
# (made on first use by debian_root.sh) where apt-get installs the package with its dependencies; the installed program runs
# the --transcribe trial with the stand-in model, the desktop entry makes it the handler of tovik: links,
# and its first start writes the login entry for the installed path. Then the self-update, with the
# program under Xvfb and its update feed served over TLS on loopback (in a network namespace of its own,
# so the feed can take port 443): a signed newer package that apt-get can't install leaves the running
# version going and says why; a good one is installed when the user steps away (the screen saver comes
# on) and the installed program, started in its place, logs "updated from"; one more is installed when the program quits, and it starts again.
# Then as a normal user, with the root's own system bus and polkitd: an update waits for the user's
# Install whatever the moment (away, at login); Install (tovik --install-update) brings the password
# prompt, answered by a text agent (pkttyagent on a terminal of its own, registered for the program):
# a wrong password keeps the running version and says why, the right one installs it and the program
# starts again as the user; with no agent the log gives the apt command, which installs it by hand.
# The package is the test build (its feed is https://127.0.0.1/linux/latest.json, its update key KEY).
# usage (as root): clean_root_test.sh CODENAME PACKAGE.deb KEY.sec FAKE_MODEL_DIR
set -euo pipefail
INSIDE=
if [ "${1:-}" = --inside ]; then
  INSIDE=1
else
  [ "$(id -u)" = 0 ] || { echo "SKIP: needs root (chroot, mounts)"; exit 77; }
  here=$(cd "$(dirname "$0")" && pwd)
  codename=$1
  deb=$(realpath "$2"); key=$(realpath "$3"); fake=$(realpath "$4")
  DEPS=${TOVIK_DEPS:-$HOME/.cache/tovik-deps}
  tarball=$("$here/debian_root.sh" "$codename" "$DEPS")
  archives=$(dirname "$tarball")/archives  # what apt-get downloaded, kept between runs
  mkdir -p "$archives/partial"
  work=$(mktemp -d /var/tmp/tovik-clean-root.XXXXXX)
  root=$work/root
  cleanup() {
    # Whatever still runs inside the root (a helper the program started) ends with it.
    for proc in /proc/[0-9]*; do
      [ "$(readlink "$proc/root" 2>/dev/null)" = "$root" ] && kill -KILL "${proc#/proc/}" 2>/dev/null
    done
    for m in var/cache/apt/archives dev/shm proc; do
      mountpoint -q "$root/$m" 2>/dev/null && umount -l "$root/$m"
    done
    rm -rf --one-file-system "$work"
  }
  trap cleanup EXIT
  # The root with exactly the libraries this package's Depends pulled in, kept after the first run that
  # resolved them from the bare root: a package with other Depends starts from the bare root again.
  depends_key=$(dpkg-deb -f "$deb" Depends | sha256sum | cut -c1-16)
  with_deps=$(dirname "$tarball")/with-deps-$depends_key.tar
  mkdir -p "$root"
  if [ -f "$with_deps" ]; then
    tar -C "$root" --numeric-owner -xpf "$with_deps"
  else
    tar -C "$root" --numeric-owner -xpf "$tarball"
  fi
  mkdir -p "$root/proc" "$root/dev/shm" "$root/var/cache/apt/archives"
  mount -t proc proc "$root/proc"
  mount -t tmpfs -o mode=1777 tmpfs "$root/dev/shm"
  mount --bind "$archives" "$root/var/cache/apt/archives"
  export codename here deb key fake work root archives
fi

in_root() { chroot "$root" env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 "$@"; }
fail() {
  echo "FAIL: $*" >&2
  for f in "$root"/root/.local/share/Tovik/tovik.log "$work"/*.out; do [ -f "$f" ] && { echo "--- $f"; tail -40 "$f"; } >&2; done
  exit 1
}
logged() { grep -qF -- "$1" "$root/root/.local/share/Tovik/tovik.log" 2>/dev/null; }
wait_for() { # what seconds command...
  local what=$1 seconds=$2; shift 2
  for _ in $(seq 1 $((seconds * 10))); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done
  fail "timed out waiting for: $what"
}
installed_version() { in_root dpkg-query -W -f='${Version}' tovik; }
ANN_PASSWORD=ann-types-this
version=$(dpkg-deb -f "$deb" Version)

if [ -z "$INSIDE" ]; then
  echo "== apt-get install ./$(basename "$deb") in a clean $codename root"
  cp "$deb" "$root/tmp/"
  start=$(date +%s)
  flock "$archives/../archives.lock" chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -q --no-install-recommends "/tmp/$(basename "$deb")" >"$work/apt.out" 2>&1 ||
    fail "apt-get install: $(tail -5 "$work/apt.out")"
  echo "installed in $(($(date +%s) - start)) s"
  [ "$(installed_version)" = "$version" ] || fail "installed version $(installed_version)"
  if [ ! -f "$with_deps" ]; then
    in_root dpkg --purge tovik >/dev/null
    (
      flock 9
      rm -f "$(dirname "$tarball")"/with-deps-*.tar
      tar -C "$root" --numeric-owner --one-file-system --exclude=./tmp/*.deb -cf "$with_deps.tmp" . &&
        mv "$with_deps.tmp" "$with_deps"
    ) 9>"$(dirname "$tarball")/lock"
    in_root dpkg -i "/tmp/$(basename "$deb")" >/dev/null
  fi

  echo "== the --transcribe trial with the stand-in model"
  models=$root/root/trial/Models
  mkdir -p "$models/sherpa-onnx-nemo-parakeet-tdt-0.6b-v3-int8" "$models/sherpa-onnx-nemo-parakeet_tdt_ctc_110m-en-36000-int8"
  for part in encoder decoder joiner; do cp "$fake/$part.onnx" "$models/sherpa-onnx-nemo-parakeet-tdt-0.6b-v3-int8/$part.int8.onnx"; done
  cp "$fake/tokens.txt" "$models/sherpa-onnx-nemo-parakeet-tdt-0.6b-v3-int8/"
  cp "$(dirname "$fake")/tiny-ctc/accept/"* "$models/sherpa-onnx-nemo-parakeet_tdt_ctc_110m-en-36000-int8/"
  printf '{"useLLM": false}' >"$root/root/trial/config.json"
  espeak-ng -w "$root/root/hello.wav" "hello world"
  in_root env TOVIK_DATA_DIR=/root/trial tovik --transcribe /root/hello.wav >"$work/trial.out" 2>"$work/trial.err" ||
    fail "trial exit code $? ($(cat "$work/trial.err"))"
  sed -n 1p "$work/trial.out" | grep -qx 'raw:    hello world' || fail "raw line: $(cat "$work/trial.out")"
  sed -n 2p "$work/trial.out" | grep -qx 'tidied: Hello world' || fail "tidied line: $(cat "$work/trial.out")"

  echo "== the desktop entry handles tovik: links"
  in_root gio mime x-scheme-handler/tovik >"$work/gio.out" 2>&1 || true
  grep -q 'tovik.desktop' "$work/gio.out" || fail "no handler of tovik: links: $(cat "$work/gio.out")"

  # The same speech model in the user's data folder, so that a hidden start stays hidden.
  mkdir -p "$root/root/.local/share/Tovik"
  cp -r "$models" "$root/root/.local/share/Tovik/"
  # The update host's certificate, from a CA the root now trusts as a machine would.
  source "$here/loopback_tls.sh"
  loopback_certificate "$work" || fail "the test certificates"
  cp "$work/ca.pem" "$root/usr/local/share/ca-certificates/tovik-test-ca.crt"
  in_root update-ca-certificates >/dev/null 2>&1 || fail "update-ca-certificates"

  echo "== polkit in the root (polkitd, pkexec, a system bus) and a normal user who may administer it"
  flock "$archives/../archives.lock" chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -q --no-install-recommends pkexec polkitd dbus >"$work/polkit.out" 2>&1 ||
    fail "apt-get install pkexec polkitd dbus: $(tail -5 "$work/polkit.out")"
  in_root useradd -m -G sudo -s /bin/sh ann || fail "useradd"
  printf 'ann:%s\n' "$ANN_PASSWORD" | in_root chpasswd || fail "chpasswd"
  mkdir -p "$root/home/ann/.local/share/Tovik"
  cp -r "$models" "$root/home/ann/.local/share/Tovik/"
  in_root chown -R ann:ann /home/ann/.local

  echo "== self-update, in a network namespace of its own"
  unshare --net "$0" --inside
  exit 0
fi

# --- inside the network namespace -----------------------------------------------------------------
ip link set lo up
PIDS=()
trap 'for p in "${PIDS[@]}"; do kill -KILL "$p" 2>/dev/null || true; done' EXIT
Xvfb -nolisten tcp -displayfd 5 5>"$work/display" 2>"$work/xvfb.out" &
PIDS+=($!)
wait_for "Xvfb" 10 test -s "$work/display"
display=:$(cat "$work/display")
feed=$work/feed
mkdir -p "$feed/linux" "$feed/pkg"
/usr/bin/python3 "$here/https_files.py" "$feed" 443 "$work/server.pem" "$work/server.key" >"$work/feed.out" 2>&1 &
PIDS+=($!)
wait_for "the update host" 10 grep -q serving "$work/feed.out"

# A package of VERSION made from the one under test (the same program), signed with the update key;
# EXTRA_DEPENDS are added to its Depends. The feed then announces it.
offer() { # version [extra depends]
  local v=$1 extra=${2:-}
  rm -rf "$work/variant" && dpkg-deb -R "$deb" "$work/variant"
  sed -i "s/^Version: .*/Version: $v/" "$work/variant/DEBIAN/control"
  [ -z "$extra" ] || sed -i "s/^Depends: .*/&, $extra/" "$work/variant/DEBIAN/control"
  dpkg-deb --root-owner-group -Znone -b "$work/variant" "$feed/pkg/tovik_$v.deb" >/dev/null
  minisign -S -s "$key" -m "$feed/pkg/tovik_$v.deb" -x "$work/sig" -t "timestamp:1	file:tovik_$v.deb	version:$v" >/dev/null
  printf '{"version":"%s","notes":"Test release %s","platforms":{"windows-x86_64-nsis":{"url":"https://127.0.0.1/pkg/none.exe","signature":"eA=="},"linux-x86_64-deb":{"url":"https://127.0.0.1/pkg/tovik_%s.deb","signature":"%s"}}}' \
    "$v" "$v" "$v" "$(base64 -w0 "$work/sig")" >"$feed/linux/latest.json.tmp"
  mv "$feed/linux/latest.json.tmp" "$feed/linux/latest.json"
  rm -f "$feed/linux/204"
}
no_update() { : >"$feed/linux/204"; }
# A start at login is itself a safe moment until the speech model is ready. So that an update is
# installed when the user steps away and not at login, however long the model takes on a busy machine,
# its download is held until the model of this start is ready.
hold_download() { : >"$feed/pkg/hold"; }
models_ready() { # how many times the log says the speech model is ready
  local n
  n=$(grep -c 'parakeet: ready in' "$root/root/.local/share/Tovik/tovik.log" 2>/dev/null) || true
  echo "${n:-0}"
}
model_ready_since() { [ "$(models_ready)" -gt "$1" ]; }
# The program ends its start at login, then sets its count of unfinished starts back to 0.
start_over() { grep -q '"attempts": 0' "$root/root/.local/share/Tovik/startup.json"; }
release_download_once_model_ready() { # the count of models_ready before this start
  wait_for "the speech model" 180 model_ready_since "$1"
  wait_for "the end of the start at login" 120 start_over
  rm -f "$feed/pkg/hold"
}
start_tovik() { # args...
  chroot "$root" env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 DISPLAY="$display" \
    DEBIAN_FRONTEND=noninteractive tovik "$@" >>"$work/tovik.out" 2>&1 &
  TOVIK_PID=$!
  PIDS+=("$TOVIK_PID")
}
# The X screen saver comes on (1), as when the user steps away: a staged update's safe moment; or is
# reset (0), as when the user is back.
screen_saver() { # 1|0
  /usr/bin/python3 -c 'import ctypes, sys
x = ctypes.CDLL("libX11.so.6"); x.XOpenDisplay.restype = ctypes.c_void_p
d = ctypes.c_void_p(x.XOpenDisplay(sys.argv[1].encode()))
if not d.value: sys.exit("no display")
x.XForceScreenSaver(d, int(sys.argv[2])); x.XSync(d, 0); x.XCloseDisplay(d)' "$display" "$1"
}
runs_installed() { [ "$(tr '\0' ' ' <"/proc/$TOVIK_PID/cmdline")" = "/usr/bin/tovik " ]; }
quit_tovik() {
  kill -TERM "$TOVIK_PID"
  local rc=0
  wait "$TOVIK_PID" || rc=$?
  [ "$rc" = 0 ] || fail "exit code $rc after SIGTERM"
}

echo "-- a newer package apt-get can't install: the running version goes on and says why"
bad=${version%.*}.$((${version##*.} + 1))
offer "$bad" tovik-test-missing-dependency
hold_download
ready=$(models_ready)
start_tovik --background
release_download_once_model_ready "$ready"
wait_for "the download" 120 logged "update $bad downloaded, waiting for a safe moment"
screen_saver 1
wait_for "the failed install" 120 logged "update install: apt-get failed (E: "
logged "update: installing (idle, $bad) and relaunching" || fail "no install line"
kill -0 "$TOVIK_PID" || fail "the running version ended after a failed install"
[ "$(installed_version)" = "$version" ] || fail "installed version $(installed_version) after a failed install"
[ ! -e "$root/root/.local/share/Tovik/relaunch.json" ] || fail "relaunch.json left by a failed install"
grep -qx 'Exec=/usr/bin/tovik --background' "$root/root/.config/autostart/tovik.desktop" ||
  fail "login entry: $(cat "$root/root/.config/autostart/tovik.desktop" 2>&1)"
quit_tovik

echo "-- a good one, installed when the user steps away; the installed program takes over and logs the update"
good=${version%.*}.$((${version##*.} + 2))
offer "$good"
hold_download
ready=$(models_ready)
start_tovik --background
release_download_once_model_ready "$ready"
wait_for "the download" 120 logged "update $good downloaded, waiting for a safe moment"
screen_saver 1
wait_for "the update logged by the installed program" 180 logged "updated from $version to $good"
[ "$(installed_version)" = "$good" ] || fail "installed version $(installed_version)"
runs_installed || fail "the process runs $(tr '\0' ' ' <"/proc/$TOVIK_PID/cmdline")"
grep -n "update: installing (idle, $good) and relaunching\|updated from $version to $good" \
  "$root/root/.local/share/Tovik/tovik.log" | cut -d: -f2- >"$work/order.out"
[ "$(wc -l <"$work/order.out")" = 2 ] && grep -q 'and relaunching' <(head -1 "$work/order.out") ||
  fail "install and relaunch lines out of order: $(cat "$work/order.out")"
kill -KILL "$TOVIK_PID"; wait "$TOVIK_PID" 2>/dev/null || true

echo "-- one more, installed when the program quits; it starts again"
screen_saver 0
next=${version%.*}.$((${version##*.} + 3))
offer "$next"
start_tovik
wait_for "the download" 120 logged "update $next downloaded, waiting for a safe moment"
starts=$(grep -c ' starting' "$root/root/.local/share/Tovik/tovik.log")
kill -TERM "$TOVIK_PID"
no_update  # the program started in its place finds nothing newer
wait_for "the install on quit" 120 logged "installing update $next on quit"
more_starts() { [ "$(grep -c ' starting' "$root/root/.local/share/Tovik/tovik.log")" -gt "$starts" ]; }
wait_for "the next start" 120 more_starts
[ "$(installed_version)" = "$next" ] || fail "installed version $(installed_version) after quit"
runs_installed || fail "not started again after the install on quit"
quit_tovik

echo "-- as a normal user: an update waits for Install; the password prompt comes when asked"
mkdir -p "$root/run/dbus"
chroot "$root" dbus-daemon --system --nofork --nopidfile >"$work/system-bus.out" 2>&1 &
PIDS+=($!)
wait_for "the system bus" 20 test -S "$root/run/dbus/system_bus_socket"
chroot "$root" /usr/lib/polkit-1/polkitd --no-debug >"$work/polkitd.out" 2>&1 &
PIDS+=($!)
polkit_up() { in_root dbus-send --system --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
  string:org.freedesktop.PolicyKit1 | grep -q 'boolean true'; }
wait_for "polkitd" 20 polkit_up
uid=$(in_root id -u ann); gid=$(in_root id -g ann); sudo_gid=$(in_root getent group sudo | cut -d: -f3)
as_ann=(chroot --userspec="$uid:$gid" --groups="$gid,$sudo_gid" "$root" env -i HOME=/home/ann USER=ann LOGNAME=ann
  PATH=/usr/bin:/bin LANG=C.UTF-8 DISPLAY="$display")
ann_log=$root/home/ann/.local/share/Tovik/tovik.log
ann_logged() { grep -qF -- "$1" "$ann_log" 2>/dev/null; }
# In a session of its own, without a terminal: pkexec has nowhere to ask but an agent.
start_ann() {
  setsid "${as_ann[@]}" tovik "$@" >>"$work/ann.out" 2>&1 </dev/null &
  TOVIK_PID=$!
  PIDS+=("$TOVIK_PID")
}
AGENT_PID=
agent() { # password: the user at a text agent for the running program, typing this password
  rm -f "$work/agent.ready"
  /usr/bin/python3 "$here/tty_agent.py" "$work/agent.ready" "$1" chroot --userspec="$uid:$gid" "$root" \
    env -i HOME=/home/ann PATH=/usr/bin:/bin LANG=C.UTF-8 pkttyagent --notify-fd NOTIFY_FD --process "$TOVIK_PID" \
    >"$work/agent.out" 2>&1 &
  AGENT_PID=$!
  PIDS+=("$AGENT_PID")
  wait_for "the agent" 20 test -e "$work/agent.ready"
}
no_agent() { kill "$AGENT_PID" 2>/dev/null; wait "$AGENT_PID" 2>/dev/null || true; }
# The user's Install, from a terminal: handed to the running program.
press_install() { timeout 60 "${as_ann[@]}" tovik --install-update >>"$work/ann.out" 2>&1 || fail "tovik --install-update: $?"; }
runs_as_ann() { [ "$(awk '/^Uid:/ {print $2}' "/proc/$TOVIK_PID/status")" = "$uid" ]; }

ann1=${version%.*}.$((${version##*.} + 4))
offer "$ann1"
screen_saver 1  # the user away, and a start at login: each a moment Tovik as root installs at
start_ann --background
wait_for "the download" 180 ann_logged \
  "update $ann1 downloaded, waiting for Install (installing asks for the administrator's password)"
agent wrong-password
press_install
wait_for "the refused install" 120 ann_logged \
  "update install: installing needs the administrator's permission (Error executing command as another user: Not authorized)"
grep -q 'Password:' "$work/agent.out" || fail "the agent did not ask: $(cat "$work/agent.out")"
grep -c 'update: installing (' "$ann_log" | grep -qx 1 && ann_logged "update: installing (Install pressed) and relaunching" ||
  fail "installs other than the one asked for: $(grep 'update: installing' "$ann_log")"
kill -0 "$TOVIK_PID" || fail "the running version ended after a refused install"
[ "$(installed_version)" = "$next" ] || fail "installed version $(installed_version) after a refused install"
no_agent

echo "-- the right password: installed, and the installed program starts again as the user"
agent "$ANN_PASSWORD"
press_install
# Each package made here holds the same program, which calls itself $version.
wait_for "the update logged by the installed program" 180 ann_logged "updated from $version to $ann1"
[ "$(installed_version)" = "$ann1" ] || fail "installed version $(installed_version)"
runs_installed || fail "the process runs $(tr '\0' ' ' <"/proc/$TOVIK_PID/cmdline")"
runs_as_ann || fail "the installed program does not run as the user"
no_agent

echo "-- no agent: the log says how to install it by hand, and that command does"
# Started again, so that it stages the newest package (the one it runs calls itself $version, so it
# holds $ann1 as newer still).
kill -TERM "$TOVIK_PID"; wait "$TOVIK_PID" 2>/dev/null || true
ann2=${version%.*}.$((${version##*.} + 5))
offer "$ann2"
start_ann --background
wait_for "the download" 180 ann_logged \
  "update $ann2 downloaded, waiting for Install (installing asks for the administrator's password)"
press_install
wait_for "the hand-install line" 120 ann_logged "update $ann2 can be installed by hand: "
ann_logged "update install: no password prompt can be shown here (no polkit authentication agent runs)" ||
  fail "no reason logged"
command=$(grep -F "update $ann2 can be installed by hand: " "$ann_log" | tail -1 | sed 's/.*can be installed by hand: //')
[ "$command" = "sudo apt install /home/ann/.local/share/Tovik/Updates/pending.deb" ] || fail "hand-install command: $command"
kill -0 "$TOVIK_PID" || fail "the running version ended without a prompt"
# The administrator runs it (this root has no sudo: the command after it).
# (yes ends by SIGPIPE once apt is done: only apt's status counts.)
{ yes || true; } | in_root env DEBIAN_FRONTEND=noninteractive sh -c "${command#sudo }" >"$work/by-hand.out" 2>&1 ||
  fail "the hand-install command: $(tail -5 "$work/by-hand.out")"
[ "$(installed_version)" = "$ann2" ] || fail "installed version $(installed_version) after the hand install"
kill -TERM "$TOVIK_PID"; wait "$TOVIK_PID" 2>/dev/null || true
echo ok
