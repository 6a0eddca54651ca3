// The Wayland facilities against a real compositor (headless sway), with the GTK text target in front
// (started by the caller): the registry offers what they use; foreign-toplevel and sway's IPC name the
// window in front; data-control reads the target's clipboard, sets ours, tells when another program read
// it; the virtual keyboard pastes with Ctrl+V into the target. Exit code 0 when every check passed.
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "platform/linux/sway_ipc.h"
#include "platform/linux/wayland_routes.h"
#include "platform/linux/wayland_session.h"

using namespace tovik::platform;
using namespace tovik::platform::linux_desktop;
using namespace std::chrono_literals;

namespace {

int failures = 0;

void check(bool ok, const std::string& what) {
    std::printf("%s: %s\n", ok ? "ok" : "FAILED", what.c_str());
    std::fflush(stdout);
    if (!ok) ++failures;
}

bool eventually(const std::function<bool()>& test, std::chrono::milliseconds limit = 5000ms) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (test()) return true;
        std::this_thread::sleep_for(50ms);
    }
    return test();
}

// What `wl-paste --no-newline` prints: another program reading the clipboard.
std::string paste_by_another_program() {
    std::string out;
    if (FILE* pipe = ::popen("timeout 5 wl-paste --no-newline", "r")) {
        std::array<char, 256> buffer{};
        std::size_t n = 0;
        while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), n);
        ::pclose(pipe);
    }
    return out;
}

}  // namespace

int main() {
    auto connected = WaylandSession::connect();
    if (!connected) {
        std::printf("FAILED: connect: %s\n", connected.error().c_str());
        return 1;
    }
    auto session = *connected;
    for (auto name : {kVirtualKeyboardManager, kDataControlManager, kLayerShell, kForeignToplevelManager})
        check(session->globals().contains(std::string(name)), "the compositor offers " + std::string(name));
    check(session->can_type() && session->has_clipboard() && session->knows_windows(), "the session bound them");

    std::optional<ToplevelWindow> active;
    const bool named = eventually([&] {
        active = session->active_window();
        return active && active->app_id == "text_target";
    });
    check(named, "foreign-toplevel names the window in front (got \"" + (active ? active->app_id : "none") + "\")");
    check(active && active->title == "Tovik text target", "foreign-toplevel tells its title");
    const char* sway_socket = std::getenv("SWAYSOCK");
    auto sway = sway_focused_window(sway_socket ? sway_socket : "");
    check(sway && sway->pid > 0 && sway->app_id == "text_target", "sway's IPC tells the focused window's process");

    std::string old;
    const bool read = eventually([&] {
        auto text = session->read_text();
        old = text && *text ? **text : "";
        return old == "old clipboard";
    });
    check(read, "data-control reads the target's clipboard (got \"" + old + "\")");

    check(session->set_text("set by data-control").has_value(), "data-control sets the clipboard");
    check(!session->wait_until_read(200ms), "nobody read it yet");
    check(paste_by_another_program() == "set by data-control", "another program reads what we set");
    check(session->wait_until_read(1000ms), "the send event told that it was read");

    check(session->set_text("typed by the virtual keyboard").has_value(), "the text to paste is set");
    const std::array<KeyEvent, 4> ctrl_v{{{0x11, false}, {0x56, false}, {0x56, true}, {0x11, true}}};
    check(session->send_keys(ctrl_v).has_value(), "the virtual keyboard sends Ctrl+V");
    check(session->wait_until_read(2000ms), "the target read the pasted text");
    const std::array<KeyEvent, 2> marker{{{0xE8, false}, {0xE8, true}}};
    check(session->send_keys(marker).has_value(), "the marker key goes out");

    // As the program does: the old text comes back a while after the paste was read.
    std::this_thread::sleep_for(600ms);
    check(session->set_text(old).has_value(), "the old clipboard is put back");
    check(paste_by_another_program() == "old clipboard", "the old clipboard is back");
    std::printf("%s\n", failures == 0 ? "all checks passed" : "some checks failed");
    return failures == 0 ? 0 : 1;
}
