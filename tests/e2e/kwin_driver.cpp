// The window in front on a real KWin (kwin_wayland --virtual, started by kwin_e2e.sh): our script loaded
// over KWin's scripting interface names the native Wayland GTK text target with its process and place,
// follows the activation to a second window and back, refuses reports from anyone but KWin, is unloaded
// at the end; and the platform made for a KDE session picks this route.
//   kwin_driver TEXT_TARGET WORK_DIR
#include <gio/gio.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "platform/desktop.h"
#include "platform/linux/kwin_script.h"
#include "platform/linux/wayland_foreground.h"
#include "platform/linux/wayland_session.h"
#include "platform/platform.h"

using namespace tovik::platform;
using namespace tovik::platform::linux_desktop;
using namespace std::chrono_literals;

namespace {

// Each failed check adds one and the run goes on, so a single run reports as many failures as it
// can. The final count decides the exit code: 0 when it is still zero, otherwise 1.
int failures = 0;

void check(bool ok, const std::string& what) {
    // Flushed line by line, so that results already reached are visible even if a later step hangs
    // or dies.
    std::printf("%s: %s\n", ok ? "ok" : "FAILED", what.c_str());
    std::fflush(stdout);
    if (!ok) ++failures;
}

// Polls every 50 ms, because windows open, close and activate in other processes at their own
// pace. Returns as soon as the test holds.
bool eventually(const std::function<bool()>& test, std::chrono::milliseconds limit = 15000ms) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (test()) return true;
        std::this_thread::sleep_for(50ms);
    }
    // One last try: the condition may have come true during the final sleep, which can end past
    // the deadline.
    return test();
}

// The path given becomes the child's argv[0], so a program started through a symlink sees the
// link's name. If exec fails, the child leaves with 127 through _exit, without running the
// parent's exit handlers.
pid_t spawn(const std::string& program) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return pid;
}

void stop(pid_t pid) {
    // A failed fork gives -1, and kill(-1) would signal every process this user may signal.
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
}

std::string describe(const std::optional<KwinWindow>& w) {
    if (!w) return "none";
    return "\"" + w->window_class + "\" pid " + std::to_string(w->pid) + " at " + std::to_string(int(w->x)) + "," +
           std::to_string(int(w->y)) + " " + std::to_string(int(w->width)) + "x" + std::to_string(int(w->height));
}

// A private connection rather than the shared one from g_bus_get_sync: it gets a unique bus name
// of its own, so the bus shows its calls as coming from a different sender. Null on failure; the
// caller owns the reference.
GDBusConnection* new_connection() {
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    GDBusConnection* c = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    g_free(address);
    return c;
}

// Whether KWin holds a script by our plugin name.
bool script_loaded(GDBusConnection* c) {
    GVariant* reply = g_dbus_connection_call_sync(c, kKwinBusName, kKwinScriptingPath, kKwinScripting, "isScriptLoaded",
                                                  g_variant_new("(s)", kKwinPluginName), G_VARIANT_TYPE("(b)"),
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    // Must be a gboolean, which is int-sized, because g_variant_get writes that much for "b". It
    // stays FALSE when the call fails or takes over 5 s, so no answer reads as not loaded.
    gboolean loaded = FALSE;
    if (reply) {
        g_variant_get(reply, "(b)", &loaded);
        g_variant_unref(reply);
    }
    return loaded;
}

// The pid must match as well as the class, so another instance of the same program doesn't pass.
bool is(const std::optional<KwinWindow>& w, const char* window_class, pid_t pid) {
    return w && w->window_class == window_class && w->pid == pid;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const std::string target = argv[1];
    const std::filesystem::path work = argv[2];
    // A second window with an app id of its own: GTK names the window after the program.
    const std::string second = (work / "second_target").string();
    // Throws if the link already exists, so WORK_DIR has to be fresh for each run.
    std::filesystem::create_symlink(target, second);
    GDBusConnection* other = new_connection();
    check(other != nullptr, "a connection of another program to the session bus");

    auto started = KwinActiveWindow::start(10s);
    check(started.has_value(), "KWin runs our script (" + (started ? std::string("ok") : started.error()) + ")");
    if (!started) return 1;
    auto kwin = *started;
    check(script_loaded(other), "KWin holds the script");
    check(!kwin->active(), "no window is active before any opens (got " + describe(kwin->active()) + ")");

    bool ok = false;
    const pid_t first = spawn(target);
    ok = eventually([&] { return is(kwin->active(), "text_target", first); });
    check(ok, "KWin names the text target and its process (got " + describe(kwin->active()) + ")");
    const auto w = kwin->active();
    // The whole rectangle must fit the screen: x 1000 with width 300 ends at 1300, beyond 1280,
    // and fails.
    check(w && w->width >= 200 && w->height >= 50 && w->x >= 0 && w->y >= 0 && w->x + w->width <= 1280 &&
              w->y + w->height <= 800,
          "and where it lies on the 1280x800 screen (" + describe(w) + ")");
    auto session = WaylandSession::connect();
    check(session.has_value(), "a Wayland connection to KWin");
    if (session) {
        // Lives only in this block, so it is gone before the unload check further down.
        WaylandForeground foreground(*session, "", kwin);
        const ForegroundWindow fw = foreground.window();
        check(fw.window_class == "text_target" && fw.pid == first && fw.kind == WindowKind::Normal &&
                  fw.title == "Tovik text target",
              "the window in front: class, process, title (got \"" + fw.window_class + "\" " + std::to_string(fw.pid) +
                  " \"" + fw.title + "\")");
        // The target may be given through a link or a relative path; canonical makes it comparable
        // with the program file's full path.
        check(fw.exe_path == std::filesystem::canonical(target).string(),
              "its program file (got \"" + fw.exe_path + "\")");
    }

    const pid_t next = spawn(second);
    ok = eventually([&] { return is(kwin->active(), "second_target", next); });
    check(ok, "the activation follows to a second window (got " + describe(kwin->active()) + ")");
    stop(next);
    ok = eventually([&] { return is(kwin->active(), "text_target", first); });
    check(ok, "and back to the first when it closes (got " + describe(kwin->active()) + ")");

    // Taken just before the forged report, so the check below demands exactly one more refusal,
    // whatever was counted earlier.
    const int refused = kwin->reports_refused();
    GError* error = nullptr;
    GVariant* reply =
        g_dbus_connection_call_sync(other, kwin->bus_name().c_str(), kKwinReportPath, kKwinReportInterface,
                                    kKwinReportMethod, g_variant_new("(s)", R"({"class":"impostor","pid":1})"), nullptr,
                                    G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    check(!reply && error, "another program's report is answered with an error");
    if (reply) g_variant_unref(reply);
    if (error) g_error_free(error);
    check(kwin->reports_refused() == refused + 1 && is(kwin->active(), "text_target", first), "and changes nothing");

    // Both kwin and started hold the object, so both must let go before the script can be expected
    // to be unloaded.
    kwin.reset();
    started = {};
    check(!script_loaded(other), "the script is unloaded at the end");
    bool left = false;
    // Needs XDG_RUNTIME_DIR to be set. Any entry with this prefix counts, including one left by
    // another run.
    for (const auto& entry : std::filesystem::directory_iterator(std::getenv("XDG_RUNTIME_DIR")))
        left = left || entry.path().filename().string().starts_with("tovik-kwin-");
    check(!left, "its file is removed");

    // The platform of a KDE Wayland session picks KWin's script for the window in front.
    ::setenv("XDG_SESSION_TYPE", "wayland", 1);
    ::setenv("XDG_CURRENT_DESKTOP", "KDE", 1);
    {
        Platform p = make_linux_platform();
        check(current_desktop_routes().app_in_front == "kwin-script",
              "the routes record names kwin-script (got \"" + current_desktop_routes().app_in_front + "\")");
        ForegroundWindow fw;
        // fw is captured by reference, so the message below shows the last window read even when
        // the wait fails.
        ok = eventually([&] {
            fw = p.foreground->window();
            return fw.window_class == "text_target" && fw.pid == first;
        });
        check(ok, "the platform's window in front is the text target (got \"" + fw.window_class + "\")");
        // Released while p still exists, so the next check tests this call and not the destructor.
        p.foreground->release();
        check(!script_loaded(other), "the platform gives the script back as the process ends");
    }

    stop(first);
    g_object_unref(other);
    std::printf("%s\n", failures == 0 ? "all checks passed" : "some checks failed");
    return failures == 0 ? 0 : 1;
}
