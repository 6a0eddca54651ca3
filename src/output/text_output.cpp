/*
 * Pastes text through the clipboard into the window in front, or only copies it, and also names
 * the application in front, sends short key sequences and opens settings pages. A paste starts
 * with can_paste_into_foreground, which refuses windows that would not take it and leaves the
 * paste keys it found for a paste_text that follows soon on the same thread. paste_text saves the
 * old clipboard text if asked, sets the new text, sends the keys and hands the restore to a
 * detached thread. The kept keys are shared state under a mutex. A platform service can be absent,
 * so each is checked before use.
 */
#include "output/text_output.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "core/log.h"
#include "core/process_state.h"
#include "core/road.h"
#include "core/tasks.h"
#include "core/text.h"
#include "platform/platform.h"
#include "platform/words.h"

namespace tovik::output {

namespace {

// The restore job starts this long after it is handed over, and only then begins to wait for a
// reader, with kReadWait as the bound it passes on.
constexpr auto kRestoreDelay = std::chrono::milliseconds(600);
constexpr auto kReadWait = std::chrono::milliseconds(2000);
constexpr std::size_t kTitleChars = 511;

// The thread "clip-restore" ends after its one restore. Without a thread to spare the pasted text stays
// on the clipboard.
void start_restore_thread(std::function<void()> job) {
    // The job is moved into the thread's closure and runs after the caller has returned, so it
    // must own whatever it uses.
    core::start_detached("clip-restore", [job = std::move(job)] {
        std::this_thread::sleep_for(kRestoreDelay);
        job();
    });
}

using Pair = std::pair<std::string_view, std::string_view>;

// The keys must be lower-case file stems, because app_display_name lower-cases the stem before it
// compares; a key with a capital letter would never match.
constexpr std::array<Pair, 38> kDisplayNames = {{
    {"chrome", "Chrome"},
    {"msedge", "Edge"},
    {"firefox", "Firefox"},
    {"winword", "Word"},
    {"outlook", "Outlook"},
    {"olk", "Outlook"},
    {"excel", "Excel"},
    {"powerpnt", "PowerPoint"},
    {"ms-teams", "Teams"},
    {"teams", "Teams"},
    {"slack", "Slack"},
    {"discord", "Discord"},
    {"code", "VS Code"},
    {"cursor", "Cursor"},
    {"notepad", "Notepad"},
    {"windowsterminal", "Terminal"},
    {"explorer", "File Explorer"},
    {"notion", "Notion"},
    {"whatsapp", "WhatsApp"},
    // Linux process names.
    {"firefox-esr", "Firefox"},
    {"firefox-bin", "Firefox"},
    {"google-chrome", "Chrome"},
    {"chromium", "Chromium"},
    {"chromium-browser", "Chromium"},
    {"brave", "Brave"},
    {"soffice", "LibreOffice"},
    {"libreoffice", "LibreOffice"},
    {"thunderbird-bin", "Thunderbird"},
    {"telegram-desktop", "Telegram"},
    {"signal-desktop", "Signal"},
    {"codium", "VSCodium"},
    {"gnome-terminal-server", "Terminal"},
    {"gnome-terminal", "Terminal"},
    {"xfce4-terminal", "Terminal"},
    {"kgx", "Console"},
    {"gnome-text-editor", "Text Editor"},
    {"gedit", "Text Editor"},
    {"xterm", "XTerm"},
}};

// A count in the array's type that is larger than the list would compile and leave empty pairs at
// the end. This check turns that into a build error.
static_assert(std::ranges::none_of(kDisplayNames, [](const Pair& p) { return p.first.empty(); }));

}  // namespace

// The detour through char8_t makes std::filesystem read the bytes as UTF-8; on Windows a path
// built from plain char would be read in the system's code page. A path that ends in a separator
// gives an empty name.
std::string exe_file_name(std::string_view path) {
    const std::u8string name = std::filesystem::path(std::u8string(path.begin(), path.end())).filename().u8string();
    return {name.begin(), name.end()};
}

std::string exe_stem(std::string_view name) {
    if (name.empty()) return "this app";
    auto dot = name.find_last_of('.');
    // Only the last extension is cut, so "a.b.exe" gives "a.b". A name whose only dot comes first,
    // such as ".profile", stays whole. An empty name has already become "this app", which
    // app_display_name shows as "This app".
    if (dot == std::string_view::npos || dot == 0 || name == "..") return std::string(name);
    return std::string(name.substr(0, dot));
}

std::string app_display_name(std::string_view stem) {
    const std::string key = core::to_lower(stem);
    for (const auto& [name, display] : kDisplayNames)
        if (name == key) return std::string(display);
    if (stem.empty()) return {};
    // The first character can take several bytes in UTF-8, so its decoded length is used and not
    // one byte: "évince" passes both bytes of its first letter to to_upper.
    const std::size_t first = core::decode_utf8(stem, 0).length;
    return core::to_upper(stem.substr(0, first)) + std::string(stem.substr(first));
}

ForegroundApp foreground_app_of(const platform::ForegroundWindow& window) {
    ForegroundApp app;
    app.exe = exe_file_name(window.exe_path);
    app.name = app_display_name(exe_stem(app.exe));
    app.title = core::first_chars(window.title, kTitleChars);
    return app;
}

ForegroundApp foreground_app() {
    const auto& foreground = platform::current().foreground;
    return foreground_app_of(foreground ? foreground->window() : platform::ForegroundWindow{});
}

namespace {

// Why the rights of the window's process stop a paste; none when they don't.
std::optional<std::string_view> elevation_refusal(platform::Foreground& foreground,
                                                  const platform::ForegroundWindow& window) {
    // Keys from a process that is itself elevated are not held back by the other window's rights,
    // and pid 0 names no process to ask about, so neither case refuses.
    if (foreground.self_elevation() == platform::Elevation::Yes || window.pid == 0) return std::nullopt;
    // Unknown refuses the paste just as Yes does. The returned words complete the log line of
    // can_paste_into_foreground after the program's name.
    switch (foreground.process_elevation(window.pid)) {
        case platform::Elevation::No:
            return std::nullopt;
        case platform::Elevation::Yes:
            return "runs as administrator";
        case platform::Elevation::Unknown:
            return "can't be checked";
    }
    return std::nullopt;
}

platform::PasteKeys paste_keys_of(platform::Foreground& foreground, const platform::ForegroundWindow& window) {
    // The backend knows a terminal's text area by its focused control as well as by its window.
    std::string_view role;
    // The role stays empty when there is no focus reader or the control is not a terminal, and the
    // window is then all that paste_keys has to go by. This query can take time, which is a reason
    // to keep its result for the paste.
    if (const auto& focus = platform::current().focus)
        if (auto control = focus->focused_control(window.pid); control && control->terminal) role = "terminal";
    return foreground.paste_keys(window, role);
}

}  // namespace

namespace {

// How long the keys a check found stay good for the paste that follows it.
constexpr auto kCheckKept = std::chrono::milliseconds(100);

// The paste keys the last passed check found, for the paste that follows it on the same thread, so the
// check and its paste read the window in front once. Taken by that paste; none once older than
// kCheckKept, on another thread, or when the platform's foreground is another one. Kept under a lock
// rather than in a thread_local: on Windows a thread's own storage can be freed before its destructors
// run.
struct CheckedKeys {
    std::thread::id thread;
    // Weak, so that kept keys don't prolong the life of a foreground service that has been
    // replaced. Once it is gone, lock() gives null, which differs from the service now in use.
    std::weak_ptr<platform::Foreground> foreground;
    platform::PasteKeys keys = platform::PasteKeys::CtrlV;
    // Taken from the steady clock, so a change of the system time doesn't alter the age of the
    // keys.
    std::chrono::steady_clock::time_point at;
};
std::mutex g_checked_keys_mutex;
std::optional<CheckedKeys> g_checked_keys;

void keep_checked_keys(std::optional<CheckedKeys> checked) {
    std::lock_guard lock(g_checked_keys_mutex);
    g_checked_keys = std::move(checked);
}

std::optional<platform::PasteKeys> take_checked_keys(const std::shared_ptr<platform::Foreground>& foreground) {
    std::optional<CheckedKeys> checked;
    {
        std::lock_guard lock(g_checked_keys_mutex);
        // Emptied before the tests below, so keys that fail them are dropped as well and no second
        // paste can use the same check.
        checked = std::exchange(g_checked_keys, std::nullopt);
    }
    if (!checked || checked->thread != std::this_thread::get_id() || checked->foreground.lock() != foreground ||
        std::chrono::steady_clock::now() - checked->at > kCheckKept)
        return std::nullopt;
    return checked->keys;
}

// A program that starts again has checked nothing yet.
[[maybe_unused]] const bool kNoKeysChecked =
    core::register_process_state(core::ProcessState::Stores, [] { keep_checked_keys(std::nullopt); });

}  // namespace

bool can_paste_into_foreground() {
    // Cleared first, so that a check which refuses doesn't leave the keys of an earlier one
    // behind.
    keep_checked_keys(std::nullopt);
    const auto& foreground = platform::current().foreground;
    // With no foreground service there is nothing to check. The paste is let through, and
    // paste_keys_in_front then settles on Ctrl+V.
    if (!foreground) return true;
    platform::ForegroundWindow window = foreground->window();
    // The rights are checked before the keys, so a refused window doesn't cost a query of the
    // focused control.
    if (auto reason = elevation_refusal(*foreground, window)) {
        core::log_line("paste: " + core::log_safe(exe_file_name(window.exe_path)) + " " + std::string(*reason) +
                       ", so " + std::string(platform::platform_words().paste_blocker) +
                       " would block the paste; copied instead");
        return false;
    }
    const platform::PasteKeys keys = paste_keys_of(*foreground, window);
    if (keys == platform::PasteKeys::CopyOnly) {
        core::log_line("paste: " + core::log_safe(exe_file_name(window.exe_path)) +
                       " takes no paste from the clipboard; copied instead");
        return false;
    }
    // The time is taken after the window and control have been read, so a slow query doesn't use
    // up the 100 ms.
    keep_checked_keys(CheckedKeys{std::this_thread::get_id(), foreground, keys, std::chrono::steady_clock::now()});
    return true;
}

platform::PasteKeys paste_keys_in_front() {
    const auto& foreground = platform::current().foreground;
    if (!foreground) return platform::PasteKeys::CtrlV;
    return paste_keys_of(*foreground, foreground->window());
}

bool paste_text(std::string_view text, bool restore) { return paste_text(text, restore, start_restore_thread); }

// Doesn't refuse a CopyOnly window itself: anything but CtrlShiftV is sent as Ctrl+V, so callers
// have to ask can_paste_into_foreground first. start_restore receives the restore job and decides
// when and on which thread it runs.
bool paste_text(std::string_view text, bool restore, const RestoreStarter& start_restore) {
    const auto& platform = platform::current();
    // A shared_ptr of its own, because the restore job holds the clipboard after this function has
    // returned.
    std::shared_ptr<platform::Clipboard> clipboard = platform.clipboard;
    if (!clipboard) {
        core::log_line("paste: no clipboard (not available)");
        return false;
    }
    std::optional<std::string> saved;
    if (restore) {
        auto old = clipboard->read_text();
        // A clipboard that can't be read or holds no text leaves saved empty. The paste goes on,
        // and no restore is started afterwards.
        if (old && *old) saved = std::move(**old);
    }
    std::string pasted(text);
    // The text must be in place before the keys go out, since the receiving program reads the
    // clipboard when they arrive. On failure no key is sent, so the old content is not pasted by
    // mistake.
    if (auto set = clipboard->set_text(pasted); !set) {
        core::log_line("paste: no clipboard (" + core::log_safe(set.error()) + ")");
        return false;
    }
    core::road_mark(core::RoadMark::ClipboardSet);
    // Each event is a virtual key code and whether the key goes up: 0x11 is Ctrl, 0x10 Shift and
    // 0x56 V. The modifiers go down before V and come up after it, so none is left held.
    static constexpr std::array<platform::KeyEvent, 4> kCtrlV{
        {{0x11, false}, {0x56, false}, {0x56, true}, {0x11, true}}};
    static constexpr std::array<platform::KeyEvent, 6> kCtrlShiftV{
        {{0x11, false}, {0x10, false}, {0x56, false}, {0x56, true}, {0x10, true}, {0x11, true}}};
    // Uses the keys of a check made just before on this thread; otherwise the window in front is
    // read again.
    const std::optional<platform::PasteKeys> checked = take_checked_keys(platform.foreground);
    const bool terminal = (checked ? *checked : paste_keys_in_front()) == platform::PasteKeys::CtrlShiftV;
    const std::span<const platform::KeyEvent> keys =
        terminal ? std::span<const platform::KeyEvent>(kCtrlShiftV) : std::span<const platform::KeyEvent>(kCtrlV);
    // A missing input service becomes the same kind of error as a failed send, so one branch below
    // logs both.
    auto sent = platform.input ? platform.input->send_keys(keys)
                               : std::expected<void, std::string>(std::unexpected(std::string("not available")));
    core::road_mark(core::RoadMark::PasteSent);
    if (!sent) {
        core::log_line(std::string("paste: couldn't send ") + (terminal ? "Ctrl+Shift+V" : "Ctrl+V") + " (" +
                       core::log_safe(sent.error()) + ")");
        // A failed send starts no restore: the new text stays on the clipboard and the saved text
        // is dropped.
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
    // Putting the old text back before the receiving program has read the clipboard would make it
    // paste the old text.
    if (!clipboard.wait_until_read(kReadWait)) {
        core::log_line("paste: nothing read the pasted text; it stays on the clipboard");
        return;
    }
    if (auto road = core::road_marks_text(); !road.empty()) core::log_line("paste road: " + road);
    // Something else may have been copied in the meantime. The saved text goes back only while the
    // clipboard still holds exactly the pasted text; newer content, or a clipboard that can't be
    // read, is left alone.
    auto now = clipboard.read_text();
    if (!now || !*now || **now != pasted) return;
    (void)clipboard.set_text_rendered(saved);
}

bool copy_to_clipboard(std::string_view text) {
    const auto& clipboard = platform::current().clipboard;
    auto set = clipboard ? clipboard->set_text_rendered(std::string(text))
                         : std::expected<void, std::string>(std::unexpected(std::string("not available")));
    if (!set) {
        core::log_line("copy: no clipboard (" + core::log_safe(set.error()) + ")");
        return false;
    }
    return true;
}

void send_key_events(std::span<const platform::KeyEvent> keys) {
    // Other lengths are dropped without a log line. Two events press and release one key and four
    // do so with one modifier, so a six-event sequence such as Ctrl+Shift+V can't go through here.
    if (keys.size() < 2 || keys.size() > 4) return;
    const auto& input = platform::current().input;
    if (input) (void)input->send_keys(keys);
}

void open_settings_page(std::string_view page) {
    // Sound is also the answer to a page name that is not known. The log line uses the name set
    // here, so it tells which page was asked of the launcher and not what the caller passed.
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
