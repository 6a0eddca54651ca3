// Checks of the Win32 platform backends, one subcommand per facility, run under Wine by the scripts
// beside this file. Each prints what it saw as "key value" lines and exits 0 when the backend answered
// as it must, 1 when not, 2 on a usage error.
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <objbase.h>
#include <wincred.h>
#include <shellapi.h>
#include <wtsapi32.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "platform/windows/audio_wasapi.h"
#include "platform/windows/autostart_run_key.h"
#include "platform/windows/clipboard_win32.h"
#include "platform/windows/credentials_wincred.h"
#include "platform/windows/focus_uia.h"
#include "platform/windows/folders_known.h"
#include "platform/windows/foreground_win32.h"
#include "platform/windows/input_win32.h"
#include "platform/windows/keyboard_win32.h"
#include "platform/windows/launcher_shell.h"
#include "platform/windows/session_win32.h"
#include "platform/windows/spell_win32.h"
#include "platform/windows/win32_util.h"
#include "platform/words.h"

namespace wd = tovik::platform::windows_desktop;
using namespace tovik::platform;

namespace {

void say(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

int fail(const std::string& why) {
    say("FAIL " + why);
    return 1;
}

// A secret of `length` UTF-8 characters mixing ASCII, two-byte, three-byte and four-byte characters
// (a surrogate pair in UTF-16), deterministic for a seed.
std::string make_secret(std::size_t length, unsigned seed) {
    static const char* pieces[] = {"a", "Z", "7", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x8E\xA4", "{", "\""};
    std::string s;
    unsigned x = seed * 2654435761u + 1;
    for (std::size_t i = 0; i < length; ++i) {
        x = x * 1103515245u + 12345u;
        s += pieces[(x >> 16) % 8];
    }
    return s;
}

// Hooks the keyboard for `ms` milliseconds and prints every transition; with "inject", also sends F9
// through SendInput so the injected flag is seen.
int check_hook(int ms, bool inject, std::uint32_t swallow_vk) {
    wd::HookKeyboard keyboard;
    std::mutex out;
    std::thread timer([&] {
        if (inject) {
            Sleep(300);
            wd::SendInputInput input;
            const KeyEvent f9[] = {{0x78, false}, {0x78, true}};
            auto sent = input.send_keys(f9);
            std::lock_guard lock(out);
            say(sent ? "sent F9" : "send failed " + sent.error());
        }
        Sleep(static_cast<DWORD>(ms));
        keyboard.stop();
    });
    say("hook ready");
    auto ran = keyboard.run(
        [&](const KeyTransition& t) {
            char line[96];
            std::snprintf(line, sizeof line, "key vk=0x%02x down=%d injected=%d scan=%u", t.vk, t.down ? 1 : 0,
                          t.injected ? 1 : 0, t.scan);
            std::lock_guard lock(out);
            say(line);
            return t.vk == swallow_vk;
        },
        [] { return std::vector<std::uint32_t>{}; });
    timer.join();
    if (!ran) return fail(ran.error());
    say("hook stopped");
    return 0;
}

// The text of the first child of class "Edit" of the top-level window of class `window_class`.
std::wstring edit_text_of(const wchar_t* window_class) {
    HWND top = FindWindowW(window_class, nullptr);
    if (!top) return L"<no window>";
    HWND edit = FindWindowExW(top, nullptr, L"Edit", nullptr);
    if (!edit) return L"<no edit>";
    std::wstring text(65536, L'\0');
    LRESULT n = SendMessageW(edit, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()));
    text.resize(static_cast<std::size_t>(n));
    return text;
}

// Brings the window of class `window_class` to the front; false when there is none.
bool bring_to_front(const wchar_t* window_class) {
    HWND top = FindWindowW(window_class, nullptr);
    if (!top) return false;
    SetForegroundWindow(top);
    for (int i = 0; i < 50 && GetForegroundWindow() != top; ++i) Sleep(20);
    return GetForegroundWindow() == top;
}

// The paste of the output layer with the Windows backends: remember the clipboard's text, put ours
// there, Ctrl+V in one SendInput call, wait until the target read it, put the old text back.
int check_paste(const std::string& text, const std::string& before) {
    wd::Win32Clipboard clipboard;
    wd::SendInputInput input;
    if (!before.empty()) {
        if (auto set = clipboard.set_text(before); !set) return fail("set " + set.error());
    }
    if (!bring_to_front(L"Notepad")) return fail("no notepad in front");
    auto old = clipboard.read_text();
    if (!old) return fail("read " + old.error());
    say("saved " + old->value_or("<none>"));
    if (auto set = clipboard.set_text(text); !set) return fail("set " + set.error());
    const KeyEvent ctrl_v[] = {{0x11, false}, {0x56, false}, {0x56, true}, {0x11, true}};
    if (auto sent = input.send_keys(ctrl_v); !sent) return fail("send " + sent.error());
    const auto t0 = std::chrono::steady_clock::now();
    const bool read = clipboard.wait_until_read(std::chrono::milliseconds(3000));
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    say(std::string("read ") + (read ? "1" : "0") + " after " + std::to_string(ms) + " ms");
    Sleep(200);
    say("notepad " + wd::utf8_of(edit_text_of(L"Notepad")));
    auto now = clipboard.read_text();
    if (now && *now && **now == text && *old && **old != text) (void)clipboard.set_text(**old);
    auto after = clipboard.read_text();
    say("clipboard " + (after && *after ? **after : std::string("<none>")));
    return read ? 0 : fail("the pasted text was never read");
}

// A second program's view of the clipboard.
int check_clipboard_read() {
    wd::Win32Clipboard clipboard;
    auto text = clipboard.read_text();
    if (!text) return fail(text.error());
    say("clipboard " + text->value_or("<none>"));
    return 0;
}

int check_clipboard_set(const std::string& text) {
    wd::Win32Clipboard clipboard;
    if (auto set = clipboard.set_text(text); !set) return fail(set.error());
    // Nobody reads it within 300 ms: the wait says so.
    say(std::string("read ") + (clipboard.wait_until_read(std::chrono::milliseconds(300)) ? "1" : "0"));
    return 0;
}

int check_foreground() {
    wd::Win32Foreground fg;
    ForegroundWindow w = fg.window();
    say("pid " + std::to_string(w.pid));
    say("exe " + w.exe_path);
    say("title " + w.title);
    say("class " + w.window_class);
    say("kind " + std::to_string(static_cast<int>(w.kind)));
    auto elevation = [](Elevation e) { return e == Elevation::Yes ? "yes" : e == Elevation::No ? "no" : "unknown"; };
    say(std::string("elevated ") + elevation(fg.process_elevation(w.pid)));
    say(std::string("self-elevated ") + elevation(fg.self_elevation()));
    wd::UiaFocusReader focus;
    if (auto caret = focus.window_caret()) {
        char line[128];
        std::snprintf(line, sizeof line, "caret %g %g %g %g", caret->x, caret->y, caret->width, caret->height);
        say(line);
    } else {
        say("caret none");
    }
    wd::ensure_com_on_this_thread();
    IUnknown* probe = nullptr;
    static const CLSID kCuiAutomation = {0xff48dba4, 0x60ef, 0x4201, {0xaa, 0x87, 0x54, 0x10, 0x3e, 0xef, 0x59, 0x4e}};
    HRESULT hr =
        CoCreateInstance(kCuiAutomation, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void**>(&probe));
    if (probe) probe->Release();
    char hrtext[64];
    std::snprintf(hrtext, sizeof hrtext, "uia-create 0x%08lx", static_cast<unsigned long>(hr));
    say(hrtext);
    if (auto control = focus.focused_control(w.pid)) {
        say("focused kind " + (control->kind ? std::to_string(static_cast<int>(*control->kind)) : std::string("-")) +
            " text " + std::to_string(control->has_text) + " value " + std::to_string(control->has_editable_text));
    } else {
        say("focused none");
    }
    return 0;
}

int check_credentials(const std::vector<std::string>& a) {
    wd::WinCredCredentials creds;
    const std::string& op = a.at(0);
    if (op == "write") {
        std::string secret = make_secret(std::stoul(a.at(3)), std::stoul(a.at(4)));
        auto w = creds.write(a.at(1), a.at(2), secret);
        if (!w) return fail(w.error());
        say("written " + std::to_string(secret.size()) + " bytes");
        return 0;
    }
    if (op == "read") {
        auto r = creds.read(a.at(1), a.at(2));
        if (!r) return fail(r.error());
        if (!*r) {
            say("none");
            return 0;
        }
        std::string expected = make_secret(std::stoul(a.at(3)), std::stoul(a.at(4)));
        say(**r == expected ? "same" : "different (" + std::to_string((*r)->size()) + " bytes)");
        return **r == expected ? 0 : 1;
    }
    if (op == "remove") {
        auto d = creds.remove(a.at(1), a.at(2));
        if (!d) return fail(d.error());
        say("removed");
        return 0;
    }
    if (op == "raw") {  // the entry's target and blob size as the Credential Manager keeps it
        std::wstring target = wd::credential_target(a.at(1), a.at(2), std::stoul(a.at(3)));
        PCREDENTIALW c = nullptr;
        if (!CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &c)) {
            say("raw " + wd::utf8_of(target) + " missing");
            return 0;
        }
        say("raw " + wd::utf8_of(target) + " " + std::to_string(c->CredentialBlobSize) + " bytes user " +
            wd::utf8_of(c->UserName ? c->UserName : L""));
        CredFree(c);
        return 0;
    }
    return 2;
}

int check_autostart(const std::string& op) {
    wd::RunKeyAutostart autostart;
    if (op == "enable") {
        auto e = autostart.enable({"--background"});
        if (!e) return fail(e.error());
    } else if (op == "disable") {
        auto d = autostart.disable();
        if (!d) return fail(d.error());
    }
    auto reg = autostart.is_registered();
    if (!reg) return fail(reg.error());
    say(std::string("registered ") + (*reg ? "1" : "0"));
    auto off = autostart.switched_off_by_user();
    say(std::string("switched-off ") + (off ? (*off ? "1" : "0") : "unknown"));
    return 0;
}

int check_folders() {
    wd::KnownFolders folders;
    auto data = folders.app_data();
    auto downloads = folders.downloads();
    say("app-data " + (data ? wd::utf8_of(data->wstring()) : std::string("none")));
    say("downloads " + (downloads ? wd::utf8_of(downloads->wstring()) : std::string("none")));
    return data ? 0 : 1;
}

int check_session() {
    // What Wine answers to each call underneath, for the record.
    LPWSTR buffer = nullptr;
    DWORD bytes = 0;
    BOOL wts = WTSQuerySessionInformationW(WTS_CURRENT_SERVER_HANDLE, WTS_CURRENT_SESSION,
                                           static_cast<WTS_INFO_CLASS>(25), &buffer, &bytes);
    say("raw WTSSessionInfoEx " +
        std::string(wts ? "ok " + std::to_string(bytes) + " bytes" : "failed " + wd::last_error_text()));
    if (buffer) WTSFreeMemory(buffer);
    QUERY_USER_NOTIFICATION_STATE state{};
    HRESULT hr = SHQueryUserNotificationState(&state);
    char line[96];
    std::snprintf(line, sizeof line, "raw SHQueryUserNotificationState 0x%08lx state %d",
                  static_cast<unsigned long>(hr), static_cast<int>(state));
    say(line);
    BOOL saver = FALSE;
    say(std::string("raw SPI_GETSCREENSAVERRUNNING ") +
        (SystemParametersInfoW(SPI_GETSCREENSAVERRUNNING, 0, &saver, 0) ? "ok" : "failed"));
    wd::Win32Session session;
    auto idle = session.idle_seconds();
    say("idle " + (idle ? std::to_string(*idle) : std::string("none")));
    say(std::string("locked ") + (session.locked() ? "1" : "0"));
    say(std::string("screen-saver ") + (session.screen_saver_on() ? "1" : "0"));
    say(std::string("busy ") + (session.busy() ? "1" : "0"));
    return idle ? 0 : 1;
}

int check_spell(const std::vector<std::string>& words) {
    wd::ensure_com_on_this_thread();
    IUnknown* probe = nullptr;
    static const CLSID kFactory = {0x7ab36653, 0x1796, 0x484b, {0xbd, 0xfa, 0xe7, 0x4f, 0x1d, 0xb7, 0xc1, 0xdc}};
    HRESULT hr =
        CoCreateInstance(kFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void**>(&probe));
    if (probe) probe->Release();
    char line[64];
    std::snprintf(line, sizeof line, "factory 0x%08lx", static_cast<unsigned long>(hr));
    say(line);
    wd::Win32Spell spell;
    for (const auto& w : words) say("word " + w + " " + (spell.is_known_word(w) ? "known" : "unknown"));
    return 0;
}

int check_privacy() {
    wd::WasapiAudio audio;
    say(std::string("blocked ") + (audio.mic_blocked_by_privacy() ? "1" : "0"));
    return 0;
}

int check_words() {
    const auto& w = platform_words();
    say(std::string("windows ") + (w.windows ? "1" : "0"));
    say("default-mic " + std::string(w.default_mic));
    return w.windows ? 0 : 1;
}

struct PeakSink : CaptureSink {
    std::atomic<std::uint64_t> frames{0};
    std::atomic<float> peak{0};
    std::atomic<int> errors{0};
    void on_samples(std::span<const float> s, std::uint32_t channels) override {
        float p = peak.load();
        for (float v : s) p = std::max(p, std::fabs(v));
        peak.store(p);
        frames += s.size() / channels;
    }
    void on_error(const tovik::platform::AudioError& error) override {
        ++errors;
        say("stream error " + error.text +
            (error.kind == tovik::platform::AudioError::Kind::DeviceGone ? " (gone)" : ""));
    }
};

int check_audio(int ms, const std::string& device) {
    wd::WasapiAudio audio;
    auto names = audio.input_device_names();
    if (!names) return fail(names.error().text);
    for (const auto& n : *names) say("device " + n);
    auto def = audio.default_input_name();
    say("default " + def.value_or("<none>"));
    if (ms <= 0) return 0;
    auto sink = std::make_shared<PeakSink>();
    auto stream = audio.open_capture(device, sink);
    say("capturing");
    if (!stream) return fail(stream.error().text);
    say("opened " + (*stream)->device_name() + " at " + std::to_string((*stream)->rate()) + " Hz");
    Sleep(static_cast<DWORD>(ms));
    stream->reset();
    char line[96];
    std::snprintf(line, sizeof line, "frames %llu peak %.3f", static_cast<unsigned long long>(sink->frames.load()),
                  sink->peak.load());
    say(line);
    return sink->frames.load() > 0 || sink->errors.load() > 0 ? 0 : fail("no samples");
}

int check_launch(const std::vector<std::string>& a) {
    wd::ShellLauncher launcher;
    auto refused = launcher.open_url("notepad.exe");
    say(std::string("url notepad.exe ") + (refused ? "opened" : refused.error()));
    std::vector<std::string> args(a.begin() + 1, a.end());
    auto started = launcher.start_installer(a.at(0), args);
    if (!started) return fail(started.error());
    say("installer started");
    return 0;
}

int write_args(const std::vector<std::string>& a) {
    std::ofstream out(a.at(0), std::ios::binary);
    for (std::size_t i = 1; i < a.size(); ++i) out << "[" << a[i] << "]\n";
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** wargv) {
    _setmode(_fileno(stdout), _O_BINARY);  // lines end in "\n" alone
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.push_back(wd::utf8_of(wargv[i]));
    if (args.empty()) return 2;
    const std::string cmd = args[0];
    std::vector<std::string> rest(args.begin() + 1, args.end());
    try {
        if (cmd == "hook")
            return check_hook(std::stoi(rest.at(0)), rest.size() > 1 && rest[1] == "inject",
                              rest.size() > 2 ? static_cast<std::uint32_t>(std::stoul(rest[2], nullptr, 16)) : 0);
        if (cmd == "paste") return check_paste(rest.at(0), rest.size() > 1 ? rest[1] : "");
        if (cmd == "clipboard-read") return check_clipboard_read();
        if (cmd == "clipboard-set") return check_clipboard_set(rest.at(0));
        if (cmd == "notepad-text") {
            say("notepad " + wd::utf8_of(edit_text_of(L"Notepad")));
            return 0;
        }
        if (cmd == "foreground") return check_foreground();
        if (cmd == "cred") return check_credentials(rest);
        if (cmd == "autostart") return check_autostart(rest.at(0));
        if (cmd == "folders") return check_folders();
        if (cmd == "session") return check_session();
        if (cmd == "spell") return check_spell(rest);
        if (cmd == "privacy") return check_privacy();
        if (cmd == "words") return check_words();
        if (cmd == "audio") return check_audio(std::stoi(rest.at(0)), rest.size() > 1 ? rest[1] : "");
        if (cmd == "launch") return check_launch(rest);
        if (cmd == "write-args") return write_args(rest);
    } catch (const std::exception& e) {
        say(std::string("usage: ") + e.what());
        return 2;
    }
    return 2;
}
