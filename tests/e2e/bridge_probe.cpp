// End-to-end probe of the page bridge in a real window: the real shell and command layer serve two
// probe pages from a test asset table; the probe sends events and reads what the page logged through
// the setup_log command, and counts the application's events of the main window's focus. The main
// window's page waits for its first showing (as at a start at login): events sent before are kept for
// it. Exits 0 when every check holds, 1 otherwise.
// usage (under a display and a session bus): tovik_bridge_probe
#include <brotli/encode.h>
#include <gtk/gtk.h>
#include <stdlib.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "app/main_window_focus.h"
#include "platform/fake/fakes.h"
#include "shell/app_context.h"
#include "shell/assets.h"
#include "shell/shell_gtk.h"

namespace {

using namespace tovik;

constexpr const char* kPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>probe</title></head>
<body><p id="state">probe</p><script src="/probe.js"></script></body></html>
)";

// The page: logs each "probe" event it receives as data; on "probe-next" tries the refused ways.
constexpr const char* kScript = R"JS(
const { invoke, listen } = window.__TOVIK__;
const log = (line) => invoke('setup_log', { line: 'probe: ' + line });
const outcome = (p) => p.then((v) => 'ok ' + JSON.stringify(v), (e) => 'rejected ' + String(e));
let count = 0;
const foreign = "<script>window.webkit.messageHandlers.tovik.postMessage(" +
  "JSON.stringify({name:'setup_log',args:{line:'foreign document'}}))<\/script>";

// Documents of other origins first; the gate's answers after them take several round trips, so a
// foreign document that got through would have logged before "finished".
async function refusedWays() {
  const frame = document.createElement('iframe');
  frame.src = 'data:text/html,' + encodeURIComponent(foreign);
  document.body.append(frame);
  const blob = document.createElement('iframe');
  blob.src = URL.createObjectURL(new Blob([foreign], { type: 'text/html' }));
  document.body.append(blob);
  const link = document.createElement('a');
  link.href = 'https://example.com/from-page';
  document.body.append(link);
  link.click();
  window.location.href = 'data:text/html,' + encodeURIComponent(foreign);
  log('set_size ' + await outcome(invoke('plugin:window|set_size', { width: 1 })));
  log('updater ' + await outcome(invoke('plugin:updater|check')));
  log('title ' + await outcome(invoke('plugin:window|title')));
  log('nope ' + await outcome(invoke('nope')));
  log('bad listen ' + await outcome(invoke('plugin:event|listen', { event: 'a b', handler: 1 })));
  log('finished');
}

// Two listeners of an event sent before the page was there, added as the page loads.
listen('held', (e) => log('held ' + JSON.stringify(e.payload)));
listen('held', (e) => log('held again ' + JSON.stringify(e.payload)));
listen('probe', (e) => {
    count += 1;
  log('payload ' + count + ' ' + e.event + ' ' + typeof e.payload + ' ' + JSON.stringify(e.payload));
}).then(() => listen('probe-next', () => { refusedWays(); }))
  .then(() => log('listening'));
)JS";

// Compresses an asset for the table. size goes in as the room available and comes back as the
// bytes written, so the string is cut to it afterwards. A failure ends the process, since there
// would be no page to probe.
std::string brotli(std::string_view plain) {
    std::string out(BrotliEncoderMaxCompressedSize(plain.size()), '\0');
    std::size_t size = out.size();
    if (!BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                               reinterpret_cast<const uint8_t*>(plain.data()), &size,
                               reinterpret_cast<uint8_t*>(out.data()))) {
        std::fputs("probe: brotli failed\n", stderr);
        std::exit(1);
    }
    out.resize(size);
    return out;
}

// A file that doesn't exist yet reads as an empty string, so polling the log before its first line
// simply finds nothing.
std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Each payload tries to break out of a different place where an event could be pasted into script:
// a script element, a single-quoted string and a double-quoted one. The page has to receive them
// as plain strings.
const std::array<std::string, 3> kPayloads = {
    "</script><script>window.__TOVIK__.invoke('reset_everything')</script>",
    "'); invoke('reset_everything'); ('",
    "\"); window.__TOVIK__.invoke(\"reset_everything\"); (\"",
};

// Lives in main's frame while the timer and the focus listener point to it, so it has to stay in
// place until gtk_main returns.
struct Probe {
    app::AppHandle app;
    shell::Shell* shell = nullptr;
    std::filesystem::path log_path;
    std::shared_ptr<platform::fake::FakeLauncher> launcher;
    int focus_events = 0;  // the application's "main window focused" events (main thread)
    // -1: the window is hidden; 0: shown, waiting for the page to listen; 1: payloads sent; 2:
    // refused calls running.
    int step = -1;
    int ticks = 0;
    // Starts as a failure, so a timeout or an early quit needs no code of its own to fail the run.
    // Only finish can set it to 0.
    int result = 1;

    // Reads the file again on each call, which is how a later tick sees lines the page has added
    // since.
    std::string log() const { return read_text(log_path); }
    bool logged(std::string_view text) const { return log().find(text) != std::string::npos; }
};

// Records a failure and goes on, so one run reports everything that is wrong.
bool check(bool ok, const char* what, std::vector<std::string>& failures) {
    if (!ok) failures.emplace_back(what);
    return ok;
}

// Judges the whole run from one copy of the log. It may run only after the page has logged
// "finished", because the checks for absent lines prove nothing earlier.
void finish(Probe& probe) {
    std::vector<std::string> failures;
    const std::string log = probe.log();
    auto has = [&](std::string_view text) { return log.find(text) != std::string::npos; };
    check(has("setup: probe: payload 1 probe string "
              "\"</script><script>window.__TOVIK__.invoke('reset_everything')</script>\""),
          "script tags in a payload arrive as text", failures);
    check(has("setup: probe: payload 2 probe string \"'); invoke('reset_everything'); ('\""),
          "quotes in a payload arrive as text", failures);
    // The page logs payloads through JSON.stringify, so each double quote inside the text appears
    // with a backslash before it.
    check(
        has("setup: probe: payload 3 probe string \"\\\"); window.__TOVIK__.invoke(\\\"reset_everything\\\"); (\\\"\""),
        "double quotes in a payload arrive as text", failures);
    check(has("setup: probe: payload 4 probe object {\"list\":[1,2],\"n\":null}"), "an object payload arrives whole",
          failures);
    // The page numbers the "probe" events it receives. Four are meant for it, so a fifth number
    // would mean that one of the three stray sends got through.
    check(!has("payload 5"), "events to other windows or with bad names are not delivered", failures);
    check(!has("reset everything"), "no injected command ran", failures);
    check(!has("foreign document"), "documents of other origins reach no command", failures);
    // The wording tells where a call stopped. Permission is looked at before existence: a plugin
    // command without a grant is "not allowed", while a granted one that nothing runs, or an
    // unknown plain name, is "not found".
    check(has("setup: probe: set_size rejected Command plugin:window|set_size not allowed by ACL"),
          "an ungranted shell command is refused", failures);
    check(has("setup: probe: updater rejected Command plugin:updater|check not allowed by ACL"),
          "a plugin command is refused", failures);
    check(has("setup: probe: title rejected Command plugin:window|title not found"),
          "a granted shell command the shell doesn't run is not found", failures);
    check(has("setup: probe: nope rejected Command nope not found"), "an unknown command is not found", failures);
    check(has("setup: probe: bad listen rejected invalid args `event` for command `plugin:event|listen`"),
          "a bad event name is refused", failures);
    // Only a minimum is asked for, since focus can come and go more than once under a window
    // manager.
    check(probe.focus_events > 0, "the main window's focus reaches the application as its event", failures);
    // Two "held" events were sent while the window was hidden. The later one replaces the earlier,
    // and both listeners get it.
    check(has("setup: probe: held \"last\"") && has("setup: probe: held again \"last\"") && !has("\"first\""),
          "the last event sent before the page was there reaches each of its listeners", failures);
    // Equal first and last positions mean a single match. They are also equal when there is none,
    // which the check before this one rules out. The second listener logs "held again", so its
    // line doesn't count here.
    check(log.find("setup: probe: held \"last\"") == log.rfind("setup: probe: held \"last\""),
          "a listener gets the kept event once", failures);
    // The fake launcher only notes the call, so no browser starts.
    const auto calls = probe.launcher->calls();
    check(std::find(calls.begin(), calls.end(), "open_url https://example.com/from-page") != calls.end(),
          "a followed outside link opens in the browser", failures);
    for (const auto& failure : failures) std::fprintf(stderr, "FAIL: %s\n", failure.c_str());
    if (!failures.empty()) std::fprintf(stderr, "--- tovik.log\n%s", log.c_str());
    probe.result = failures.empty() ? 0 : 1;
    // The result is set before this, as main reads it once the loop has ended.
    gtk_main_quit();
}

// Runs on the main thread every 50 ms and moves the probe on one step whenever the awaited log
// line has appeared. Returning G_SOURCE_REMOVE ends the timer, so each path that quits the loop
// does so.
gboolean tick(gpointer data) {
    auto& probe = *static_cast<Probe*>(data);
    if (++probe.ticks > 1200) {  // 60 s
        std::fprintf(stderr, "FAIL: timed out at step %d\n--- tovik.log\n%s", probe.step, probe.log().c_str());
        gtk_main_quit();
        return G_SOURCE_REMOVE;
    }
    if (probe.step == -1 && probe.ticks >= 20) {
        // A second with the window hidden: its page never loaded. Events sent meanwhile wait for it.
        if (probe.logged("setup: probe:")) {
            std::fprintf(stderr, "FAIL: the hidden window's page loaded before it was shown\n");
            gtk_main_quit();
            return G_SOURCE_REMOVE;
        }
        // Two values under one name, sent before the window is shown, let finish tell "keeps the
        // last" from "keeps all" or "keeps the first".
        probe.app->emit("main", "held", "first");
        probe.app->emit("main", "held", "last");
        probe.shell->show_main_window();
        probe.step = 0;
    } else if (probe.step == 0 && probe.logged("setup: probe: listening")) {
        probe.step = 1;
        // From another thread, in order: the page must see them in this order.
        auto app = probe.app;
        // The main thread stands still in join until the thread is done, so emit must not wait for
        // the main loop here. Joining also puts all these events ahead of "probe-next", which a
        // later tick sends.
        std::thread([app] {
            for (const auto& payload : kPayloads) app->emit("main", "probe", payload);
            app->emit("main", "probe", core::Json{{"list", {1, 2}}, {"n", nullptr}});
            app->emit("chip", "probe", "to another window");
            app->emit("main", "probe bad", "bad name");
            app->emit("nowhere", "probe", "no such window");
        }).join();
    } else if (probe.step == 1 && probe.logged("setup: probe: payload 4 ")) {
        // Sent only after the fourth payload is logged, because its handler tries to navigate the
        // page away.
        probe.step = 2;
        probe.app->emit("main", "probe-next", nullptr);
    } else if (probe.step == 2 && probe.logged("setup: probe: finished")) {
        finish(probe);
        return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
    // mkdtemp writes the final name into this array, so it can't be a constant, and root points
    // into it.
    char root_template[] = "/tmp/tovik-probe-XXXXXX";
    const char* root = ::mkdtemp(root_template);
    if (!root) return 1;
    // Data, cache and share folders all go under the temporary one, so the run doesn't touch the
    // user's own. The variables are set before GTK starts because GLib looks up the XDG folders
    // once and keeps the answer.
    const std::filesystem::path base(root);
    ::setenv("TOVIK_DATA_DIR", (base / "data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (base / "cache").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (base / "share").c_str(), 1);

    if (!gtk_init_check(&argc, &argv)) {
        std::fputs("probe: no display\n", stderr);
        return 1;
    }

    // Installed before the application and the shell are made, so that they find the fakes in
    // place.
    platform::fake::FakePlatform fakes;
    fakes.install();

    // Static, because the context holds a plain pointer to the table: the table and the bytes
    // behind it have to outlast the shell.
    static const std::string page = brotli(kPage);
    static const std::string script = brotli(kScript);
    static const std::array<shell::AssetEntry, 2> entries{{{"/index.html", page}, {"/probe.js", script}}};
    static const std::array<std::string_view, 1> pages{"/index.html"};
    static const shell::AssetTable table(entries, {}, pages);

    shell::AppContext context;
    // Scripts and frames have no rule of their own here and fall under default-src. An inline
    // script or a data: frame is outside 'self', so the page loads its script from /probe.js.
    context.config.content_security_policy =
        "default-src 'self'; style-src 'self' 'unsafe-inline'; font-src 'self'; img-src 'self' data:";
    context.permissions = shell::PermissionTable::tovik_default();
    context.assets = &table;

    Probe probe;
    probe.app = std::make_shared<app::App>();
    probe.log_path = base / "data" / "tovik.log";
    probe.launcher = fakes.launcher;
    // Registered before any window exists, so the first focus event is counted too.
    probe.app->app_events->listen(std::string(app::kMainWindowFocusEvent),
                                  [&probe](const core::Json&) { ++probe.focus_events; });
    probe.shell = new shell::Shell(context, probe.app);
    probe.shell->install_app_windows();
    auto options = shell::main_window_spec(shell::WindowConfig{});
    // Holds the page back until show_main_window. Without it the page would load while hidden and
    // the first step would fail.
    options.page_when_shown = true;
    if (auto made = probe.shell->create_window(options); !made) {
        std::fprintf(stderr, "probe: %s\n", made.error().c_str());
        return 1;
    }
    g_timeout_add(50, tick, &probe);
    gtk_main();

    // With an error code the removal doesn't throw, so a folder that can't be deleted leaves the
    // result as it is.
    std::error_code ec;
    std::filesystem::remove_all(base, ec);
    if (probe.result == 0) std::puts("PASS");
    return probe.result;
}
