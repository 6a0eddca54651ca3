#!/bin/bash
# The text target in Firefox ESR: a page with one text area, served on loopback by a small server that
# prints "ready" once the area has the focus and "text: {its value}" after each change (the page posts
# both). Firefox runs on a fresh profile in which every other address goes to a loopback port nobody
# listens on, so nothing leaves the machine. Runs until it is sent SIGTERM.
# usage: firefox_target.sh [WORK_DIR]   (default $FIREFOX_WORK; prints to standard output)
set -euo pipefail
WORK=${1:-$FIREFOX_WORK}
mkdir -p "$WORK/profile"
cat >"$WORK/page.html" <<'HTML'
<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Firefox target</title></head>
<body><textarea id="box" aria-label="Notes" rows="4" cols="40"></textarea>
<script>
  const box = document.getElementById('box');
  const say = (line) => fetch('/say', { method: 'POST', body: line });
  let told = false;
  box.addEventListener('input', () => say('text: ' + box.value));
  setInterval(() => {
    if (document.activeElement !== box) box.focus();
    if (!told && document.hasFocus() && document.activeElement === box) { told = true; say('ready'); }
  }, 200);
</script></body></html>
HTML
cat >"$WORK/profile/user.js" <<'PREFS'
user_pref("network.proxy.type", 1);
user_pref("network.proxy.http", "127.0.0.1");
user_pref("network.proxy.http_port", 9);
user_pref("network.proxy.ssl", "127.0.0.1");
user_pref("network.proxy.ssl_port", 9);
user_pref("network.proxy.socks", "127.0.0.1");
user_pref("network.proxy.socks_port", 9);
user_pref("network.proxy.socks_remote_dns", true);
user_pref("network.proxy.share_proxy_settings", true);
user_pref("network.trr.mode", 5);
user_pref("network.dns.disablePrefetch", true);
user_pref("network.prefetch-next", false);
user_pref("network.captive-portal-service.enabled", false);
user_pref("network.connectivity-service.enabled", false);
user_pref("browser.shell.checkDefaultBrowser", false);
user_pref("browser.startup.homepage_override.mstone", "ignore");
user_pref("browser.aboutwelcome.enabled", false);
user_pref("browser.newtabpage.enabled", false);
user_pref("browser.safebrowsing.malware.enabled", false);
user_pref("browser.safebrowsing.phishing.enabled", false);
user_pref("browser.safebrowsing.downloads.enabled", false);
user_pref("browser.region.update.enabled", false);
user_pref("browser.sessionstore.resume_from_crash", false);
user_pref("browser.tabs.warnOnClose", false);
user_pref("datareporting.policy.dataSubmissionEnabled", false);
user_pref("datareporting.healthreport.uploadEnabled", false);
user_pref("toolkit.telemetry.enabled", false);
user_pref("app.normandy.enabled", false);
user_pref("app.update.auto", false);
user_pref("extensions.update.enabled", false);
user_pref("extensions.getAddons.cache.enabled", false);
user_pref("extensions.systemAddon.update.enabled", false);
user_pref("services.settings.server", "http://127.0.0.1:9/");
user_pref("dom.push.connection.enabled", false);
user_pref("media.gmp-manager.updateEnabled", false);
user_pref("identity.fxaccounts.enabled", false);
PREFS
pids=()
trap 'kill "${pids[@]}" 2>/dev/null || true; wait 2>/dev/null || true' EXIT TERM INT
port_file=$WORK/port
rm -f "$port_file"
python3 -u - "$WORK/page.html" "$port_file" <<'PY' &
import http.server, sys
page = open(sys.argv[1], "rb").read()
class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(page)))
        self.end_headers()
        self.wfile.write(page)
    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0"))).decode("utf-8", "replace")
        print(body, flush=True)
        self.send_response(204)
        self.end_headers()
    def log_message(self, *args):
        pass
server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
open(sys.argv[2], "w").write(str(server.server_port))
server.serve_forever()
PY
pids+=($!)
for _ in $(seq 1 100); do [ -s "$port_file" ] && break; sleep 0.1; done
firefox-esr --no-remote --new-instance --profile "$WORK/profile" "http://127.0.0.1:$(cat "$port_file")/" \
  >"$WORK/firefox.out" 2>&1 &
pids+=($!)
wait
