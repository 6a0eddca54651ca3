#include "output/text_output.h"

#include <array>
#include <chrono>
#include <memory>
#include <system_error>
#include <thread>

#include "core/log.h"
#include "core/tasks.h"
#include "core/text.h"
#include "platform/platform.h"

namespace tovik::output {

namespace {

constexpr auto kRestoreDelay = std::chrono::milliseconds(600);
constexpr auto kReadWait = std::chrono::milliseconds(2000);
constexpr std::size_t kTitleChars = 511;

void start_restore_thread(std::function<void()> job) {
    try {
        core::start_named_thread("clip-restore", [job = std::move(job)] {
            std::this_thread::sleep_for(kRestoreDelay);
            job();
        }).detach();
    } catch (const std::system_error&) {
        // No thread to spare: the pasted text stays on the clipboard.
    }
}

}  // namespace

std::string exe_file_name(std::string_view path) {
    auto slash = path.find_last_of('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string exe_stem(std::string_view name) {
    if (name.empty()) return "this app";
    auto dot = name.find_last_of('.');
    if (dot == std::string_view::npos || dot == 0 || name == "..") return std::string(name);
    return std::string(name.substr(0, dot));
}

ForegroundApp foreground_app_of(const platform::ForegroundWindow& window) {
    ForegroundApp app;
    app.exe = exe_file_name(window.exe_path);
    app.name = exe_stem(app.exe);
    app.title = core::first_chars(window.title, kTitleChars);
    return app;
}

ForegroundApp foreground_app() {
    const auto& foreground = platform::current().foreground;
    return foreground_app_of(foreground ? foreground->window() : platform::ForegroundWindow{});
}

bool can_paste_into_foreground() {
    const auto& foreground = platform::current().foreground;
    if (!foreground) return true;
    if (foreground->self_elevation() == platform::Elevation::Yes) return true;
    platform::ForegroundWindow window = foreground->window();
    if (window.pid == 0) return true;
    std::string_view reason;
    switch (foreground->process_elevation(window.pid)) {
        case platform::Elevation::No: return true;
        case platform::Elevation::Yes: reason = "runs as administrator"; break;
        case platform::Elevation::Unknown: reason = "can't be checked"; break;
    }
    core::log_line("paste: " + core::log_safe(exe_file_name(window.exe_path)) + " " + std::string(reason) +
                   ", so Windows would block the paste; copied instead");
    return false;
}

bool paste_text(std::string_view text, bool restore) { return paste_text(text, restore, start_restore_thread); }

bool paste_text(std::string_view text, bool restore, const RestoreStarter& start_restore) {
    const auto& platform = platform::current();
    std::shared_ptr<platform::Clipboard> clipboard = platform.clipboard;
    if (!clipboard) {
        core::log_line("paste: no clipboard (not available)");
        return false;
    }
    std::optional<std::string> saved;
    if (restore) {
        auto old = clipboard->read_text();
        if (old && *old) saved = std::move(**old);
    }
    std::string pasted(text);
    if (auto set = clipboard->set_text(pasted); !set) {
        core::log_line("paste: no clipboard (" + core::log_safe(set.error()) + ")");
        return false;
    }
    static constexpr std::array<platform::KeyEvent, 4> kCtrlV{{{0x11, false}, {0x56, false}, {0x56, true}, {0x11, true}}};
    auto sent = platform.input ? platform.input->send_keys(kCtrlV)
                               : std::expected<void, std::string>(std::unexpected(std::string("not available")));
    if (!sent) {
        core::log_line("paste: couldn't send Ctrl+V (" + core::log_safe(sent.error()) + ")");
        return false;
    }
    if (saved) {
        start_restore([clipboard, pasted = std::move(pasted), saved = std::move(*saved)] {
            restore_clipboard(*clipboard, pasted, saved);
        });
    }
    return true;
}

void restore_clipboard(platform::Clipboard& clipboard, const std::string& pasted, const std::string& saved) {
    clipboard.wait_until_read(kReadWait);
    auto now = clipboard.read_text();
    if (!now || !*now || **now != pasted) return;
    (void)clipboard.set_text(saved);
}

bool copy_to_clipboard(std::string_view text) {
    const auto& clipboard = platform::current().clipboard;
    auto set = clipboard ? clipboard->set_text(std::string(text))
                         : std::expected<void, std::string>(std::unexpected(std::string("not available")));
    if (!set) {
        core::log_line("copy: no clipboard (" + core::log_safe(set.error()) + ")");
        return false;
    }
    return true;
}

void send_key_events(std::span<const platform::KeyEvent> keys) {
    if (keys.size() < 2 || keys.size() > 4) return;
    const auto& input = platform::current().input;
    if (input) (void)input->send_keys(keys);
}

void open_settings_page(std::string_view page) {
    platform::SettingsPage which = platform::SettingsPage::Sound;
    std::string_view name = "sound";
    if (page == "startupapps") {
        which = platform::SettingsPage::StartupApps;
        name = "startupapps";
    } else if (page == "microphone") {
        which = platform::SettingsPage::Microphone;
        name = "microphone";
    }
    const auto& launcher = platform::current().launcher;
    auto opened = launcher ? launcher->open_settings_page(which)
                           : std::expected<void, std::string>(std::unexpected(std::string("not available")));
    if (!opened)
        core::log_line("settings: couldn't open " + std::string(name) + " (" + core::log_safe(opened.error()) + ")");
}

}  // namespace tovik::output
