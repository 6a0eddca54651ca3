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
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/tasks.h"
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
    // One call writes the text and its line break, and the flush passes each line on at once, even
    // when the process is ended abruptly later.
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

// Returns the exit code for a failed check, so that a caller can report and leave in one
// statement.
int fail(const std::string& why) {
    say("FAIL " + why);
    return 1;
}

// A secret of `length` UTF-8 characters mixing ASCII, two-byte, three-byte and four-byte characters
// (a surrogate pair in UTF-16), deterministic for a seed.
std::string make_secret(std::size_t length, unsigned seed) {
    // The "write" and "read" operations of the credentials check run as separate processes, and
    // each rebuilds the secret from length and seed. A change to this table or the arithmetic
    // below makes entries written earlier read as different.
    static const char* pieces[] = {"a", "Z", "7", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x8E\xA4", "{", "\""};
    std::string s;
    unsigned x = seed * 2654435761u + 1;
    for (std::size_t i = 0; i < length; ++i) {
        // Unsigned arithmetic wraps, which the generator relies on. The index is taken from the
        // upper bits because the lowest three repeat every eight steps, which would give the same
        // eight pieces over and over.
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
    // run() below blocks this thread until stop() is called, so the injection and the time limit
    // need a thread of their own.
    std::thread timer([&] {
        if (inject) {
            // Leaves the hook time to be installed before the key is sent; with "inject" the whole
            // run therefore lasts 300 ms longer.
            Sleep(300);
            wd::SendInputInput input;
            // 0x78 is F9; the second member is false for the press and true for the release.
            const KeyEvent f9[] = {{0x78, false}, {0x78, true}};
            auto sent = input.send_keys(f9);
            // The hook's callback prints under the same mutex. The lock ends with this block,
            // before the long sleep, or the callback would be stuck on its first key until the
            // time is up.
            std::lock_guard lock(out);
            say(sent ? "sent F9" : "send failed " + sent.error());
        }
        Sleep(static_cast<DWORD>(ms));
        keyboard.stop();
    });
    say("hook ready");
    // The callback's result tells whether to swallow the key. With the default of 0 for swallow_vk
    // no real key matches, so the keys are passed on.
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
    // Comes before the error check, since destroying a thread that wasn't joined ends the program.
    // A hook that fails at once is thus reported only when the timer has run out.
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
    // Room for 65535 characters and the terminator; longer text is cut. Windows carries WM_GETTEXT
    // across processes, so this works on another program's edit control, and the returned count
    // leaves out the terminator.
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
    // Windows may refuse the request or carry it out late, so the result is polled for up to 50 ×
    // 20 ms, one second, and then read once more for the answer.
    for (int i = 0; i < 50 && GetForegroundWindow() != top; ++i) Sleep(20);
    return GetForegroundWindow() == top;
}

// The paste of the output layer with the Windows backends: remember the clipboard's text, put ours
// there, Ctrl+V in one SendInput call, wait until the target read it, put the old text back.
int check_paste(const std::string& text, const std::string& before) {
    wd::Win32Clipboard clipboard;
    wd::SendInputInput input;
    // An empty `before` leaves the clipboard as it is, so whatever was there is what gets saved.
    if (!before.empty()) {
        if (auto set = clipboard.set_text(before); !set) return fail("set " + set.error());
    }
    if (!bring_to_front(L"Notepad")) return fail("no notepad in front");
    auto old = clipboard.read_text();
    if (!old) return fail("read " + old.error());
    say("saved " + old->value_or("<none>"));
    if (auto set = clipboard.set_text(text); !set) return fail("set " + set.error());
    // Ctrl (0x11) goes down first and up last, so that V (0x56) is pressed and released while it
    // is held.
    const KeyEvent ctrl_v[] = {{0x11, false}, {0x56, false}, {0x56, true}, {0x11, true}};
    if (auto sent = input.send_keys(ctrl_v); !sent) return fail("send " + sent.error());
    const auto t0 = std::chrono::steady_clock::now();
    const bool read = clipboard.wait_until_read(std::chrono::milliseconds(3000));
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    say(std::string("read ") + (read ? "1" : "0") + " after " + std::to_string(ms) + " ms");
    // Reading the clipboard comes before the edit control shows the text, so the window gets a
    // moment before its content is fetched.
    Sleep(200);
    say("notepad " + wd::utf8_of(edit_text_of(L"Notepad")));
    auto now = clipboard.read_text();
    // The old text goes back only while the clipboard still holds ours. If another program has
    // copied something meanwhile, that newer content stays. Nothing is restored when there was no
    // text before or it was the same.
    if (now && *now && **now == text && *old && **old != text) (void)clipboard.set_text(**old);
    auto after = clipboard.read_text();
    say("clipboard " + (after && *after ? **after : std::string("<none>")));
    // The verdict comes last, so the old text is put back even when the target never read ours.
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

// This program again, with the given arguments, as a process of its own; its handle (null when it
// couldn't start), and its id in `pid`.
HANDLE start_self(const std::wstring& arguments, DWORD& pid) {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    // The program's path is quoted because it may contain spaces, and it comes first since the
    // child skips argument 0.
    std::wstring line = L"\"" + std::wstring(self) + L"\" " + arguments;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // CreateProcessW may write into the command line, so it gets the string's own buffer and not a
    // constant. Handles are inherited, which lets the child print to the same output.
    if (!CreateProcessW(self, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) return nullptr;
    CloseHandle(pi.hThread);
    pid = pi.dwProcessId;
    // The caller owns this handle and has to close it; the thread's handle is already closed.
    return pi.hProcess;
}

// The text offered while notepad is in front, read by another process first (a clipboard monitor): its
// read doesn't count as notepad's, and notepad's paste still gets the text.
int check_clipboard_monitor(const std::string& text) {
    wd::Win32Clipboard clipboard;
    if (!bring_to_front(L"Notepad")) return fail("no notepad in front");
    if (auto set = clipboard.set_text(text); !set) return fail("set " + set.error());
    DWORD pid = 0;
    HANDLE monitor = start_self(L"clipboard-read", pid);
    if (!monitor) return fail("the monitor didn't start: " + wd::last_error_text());
    // Waits until the other process has finished its read, at most 20 seconds, so that the
    // question below is asked after that read and not before it.
    WaitForSingleObject(monitor, 20000);
    CloseHandle(monitor);
    // Expected to be 0 when no one but the monitor has read the text. The answer is only printed
    // and doesn't change the exit code.
    say(std::string("read by the monitor counted ") +
        (clipboard.wait_until_read(std::chrono::milliseconds(500)) ? "1" : "0"));
    return 0;
}

// The text offered and not yet read when the process ends through end_process: it stays.
int check_clipboard_set_and_end(const std::string& text) {
    auto clipboard = std::make_shared<wd::Win32Clipboard>();
    // Registered before any text is offered, so the handover is in place whenever the process
    // ends. The callback keeps its own share of the clipboard object, which therefore lives as
    // long as the callback.
    tovik::core::set_before_process_end([clipboard] { clipboard->hand_over(); });
    if (auto set = clipboard->set_text(text); !set) return fail("set " + set.error());
    say("ending");
    tovik::core::end_process(0);
}

// With Left Shift held (injected), a key sent through SendInputInput lands unshifted and Shift is still
// held afterwards.
int check_type_with_shift_held() {
    if (!bring_to_front(L"Notepad")) return fail("no notepad in front");
    INPUT shift{};
    shift.type = INPUT_KEYBOARD;
    shift.ki.wVk = VK_LSHIFT;
    shift.ki.wScan = 0x2A;
    // Sent by a plain SendInput call, not through the class under test, so that SendInputInput
    // meets a Shift it didn't press itself.
    SendInput(1, &shift, sizeof shift);
    Sleep(100);
    // The top bit of the result tells whether the key is down now.
    say(std::string("shift held before ") + ((GetAsyncKeyState(VK_LSHIFT) & 0x8000) ? "1" : "0"));
    wd::SendInputInput input;
    const KeyEvent key_a[] = {{0x41, false}, {0x41, true}};
    // A failure is kept and reported only at the end, because Shift must be released first;
    // otherwise it would stay held for everything that runs afterwards.
    auto sent = input.send_keys(key_a);
    Sleep(300);
    say(std::string("shift held after ") + ((GetAsyncKeyState(VK_LSHIFT) & 0x8000) ? "1" : "0"));
    shift.ki.dwFlags = KEYEVENTF_KEYUP;
    SendInput(1, &shift, sizeof shift);
    Sleep(100);
    say("notepad " + wd::utf8_of(edit_text_of(L"Notepad")));
    return sent ? 0 : fail("send " + sent.error());
}

// A Store app's frame: a top-level window of class "ApplicationFrameWindow" whose app window (class
// "Windows.UI.Core.CoreWindow") belongs to another process; the app's process is that one's.
int check_store_frame() {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"ApplicationFrameWindow";
    RegisterClassExW(&wc);
    HWND frame = CreateWindowExW(0, wc.lpszClassName, L"Store app", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 400, 300,
                                 nullptr, nullptr, wc.hInstance, nullptr);
    if (!frame) return fail("no frame window");
    // Without an app window inside, the frame counts as its own app, so "self" is the expected
    // answer here.
    say("frame-alone " + std::string(wd::app_process_of_window(frame) == GetCurrentProcessId() ? "self" : "other"));
    DWORD pid = 0;
    // Window handles are valid in other processes of the same session, so the frame's handle
    // travels as a decimal number on the command line and is turned back in run_core_window.
    HANDLE app = start_self(L"core-window " + std::to_wstring(reinterpret_cast<std::uintptr_t>(frame)), pid);
    if (!app) return fail("the app didn't start");
    HWND core = nullptr;
    // Creating a child window in another process sends messages to the frame's thread, so this
    // loop has to keep dispatching them, or the child would hang in CreateWindowExW. It gives up
    // after 200 × 50 ms, ten seconds.
    for (int i = 0; i < 200 && !core; ++i) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
        core = FindWindowExW(frame, nullptr, L"Windows.UI.Core.CoreWindow", nullptr);
        if (!core) Sleep(50);
    }
    const DWORD found = wd::app_process_of_window(frame);
    // "app" is the wanted answer, "frame" means the window inside was overlooked. The exit code
    // depends only on whether that window appeared.
    say(std::string("app-process ") + (found == pid ? "app" : found == GetCurrentProcessId() ? "frame" : "other"));
    // The child sits in its message loop and doesn't end by itself.
    TerminateProcess(app, 0);
    CloseHandle(app);
    DestroyWindow(frame);
    return core ? 0 : fail("no app window inside the frame");
}

// The app's own window inside the frame `parent`, until this process is ended.
int run_core_window(const std::string& parent) {
    HWND frame = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(std::stoull(parent)));
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"Windows.UI.Core.CoreWindow";
    RegisterClassExW(&wc);
    if (!CreateWindowExW(0, wc.lpszClassName, L"app", WS_CHILD | WS_VISIBLE, 0, 0, 100, 100, frame, nullptr,
                         wc.hInstance, nullptr))
        return 1;
    // The loop keeps the window alive and answering. Comparing with > 0 also ends it on an error,
    // for which GetMessageW returns -1.
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    return 0;
}

// tovik.exe's resources as Windows reads them: subsystem, version information, manifest, icon.
int check_resources(const std::string& exe_utf8) {
    const std::wstring exe = wd::wide_of(exe_utf8);
    std::ifstream file(std::filesystem::path(exe), std::ios::binary);
    // Filled with zeros, so a missing or very short file fails the signature test below.
    std::string head(4096, '\0');
    file.read(head.data(), static_cast<std::streamsize>(head.size()));
    // Builds a little-endian number from four bytes. The step through unsigned char matters, as a
    // byte of 0x80 or more would otherwise be sign-extended and spill into the upper bits.
    const auto u32 = [&](std::size_t at) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(head[at])) |
               static_cast<std::uint32_t>(static_cast<unsigned char>(head[at + 1])) << 8 |
               static_cast<std::uint32_t>(static_cast<unsigned char>(head[at + 2])) << 16 |
               static_cast<std::uint32_t>(static_cast<unsigned char>(head[at + 3])) << 24;
    };
    // The DOS header keeps the offset of the PE header at 0x3C.
    const std::uint32_t pe = u32(0x3C);
    // The optional header starts 24 bytes after the signature's start: 4 for the signature and 20
    // for the file header. The subsystem is a two-byte field at 68 in it, hence 70. With a PE
    // header at 128, bytes up to 222 are needed. The signature needs an explicit length because it
    // contains zero bytes.
    if (pe + 24 + 70 > head.size() || head.compare(pe, 4, std::string("PE\0\0", 4)) != 0) return fail("not a PE file");
    const unsigned subsystem = static_cast<unsigned char>(head[pe + 24 + 68]);
    say(std::string("subsystem ") + (subsystem == IMAGE_SUBSYSTEM_WINDOWS_GUI   ? "gui"
                                     : subsystem == IMAGE_SUBSYSTEM_WINDOWS_CUI ? "console"
                                                                                : std::to_string(subsystem)));
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(exe.c_str(), &ignored);
    std::vector<unsigned char> info(size);
    // A size of 0 means there is no version information. The pointers that VerQueryValueW returns
    // below point into this buffer, so it must outlive them.
    if (size && GetFileVersionInfoW(exe.c_str(), 0, size, info.data())) {
        VS_FIXEDFILEINFO* fixed = nullptr;
        UINT length = 0;
        // Each 32-bit half holds two numbers: 0x00010002 in the upper one prints as "1.2".
        if (VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) && fixed)
            say("file-version " + std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." +
                std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." + std::to_string(HIWORD(fixed->dwFileVersionLS)) +
                "." + std::to_string(LOWORD(fixed->dwFileVersionLS)));
        for (const wchar_t* name : {L"ProductVersion", L"ProductName", L"OriginalFilename"}) {
            wchar_t* value = nullptr;
            // Names are looked up in one string table only, that of US English (0409) in Unicode
            // (04B0). A name missing there prints no line.
            const std::wstring key = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
            if (VerQueryValueW(info.data(), key.c_str(), reinterpret_cast<void**>(&value), &length) && value)
                say(wd::utf8_of(name) + " " + wd::utf8_of(value));
        }
    } else {
        say("no version information");
    }
    // Maps the file for its resources only, without running any of its code.
    HMODULE module = LoadLibraryExW(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (!module) return fail("can't load " + exe_utf8 + ": " + wd::last_error_text());
    std::string manifest;
    // Type 24 is RT_MANIFEST, and 1 is the id of a program's own manifest. The data has no
    // terminator, so its length comes from SizeofResource. If nothing is found, the manifest stays
    // empty and each setting below prints "no".
    if (HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24))) {
        if (HGLOBAL loaded = LoadResource(module, found))
            manifest.assign(static_cast<const char*>(LockResource(loaded)), SizeofResource(module, found));
    }
    const struct {
        const char* name;
        const char* text;
    } settings[] = {
        {"per-monitor-v2", ">PerMonitorV2"},
        {"utf-8", "<activeCodePage xmlns=\"http://schemas.microsoft.com/SMI/2019/WindowsSettings\">UTF-8<"},
        {"long-paths", ">true</longPathAware>"},
        {"windows-10-11", "<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>"},
        {"common-controls-6", "name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""},
        {"as-invoker", "level=\"asInvoker\""},
    };
    // This is a plain text search and not XML parsing, so a setting spelled or spaced differently
    // in the manifest counts as "no".
    for (const auto& s : settings)
        say(std::string("manifest ") + s.name + " " + (manifest.find(s.text) != std::string::npos ? "yes" : "no"));
    // Type 14 is RT_GROUP_ICON.
    say(std::string("icon ") + (FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(14)) ? "yes" : "no"));
    FreeLibrary(module);
    return 0;
}

// Reports what the backends say about the window in front, for the calling script to judge: the
// exit code is 0 whatever is found.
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
    // COM has to be initialised on the calling thread before CoCreateInstance.
    wd::ensure_com_on_this_thread();
    IUnknown* probe = nullptr;
    // The class id of UI Automation's client object. Creating it directly shows in the output
    // whether the system offers UI Automation at all, which helps to explain a "caret none" or
    // "focused none".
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

// The first argument is the operation, the next two name the entry, and then come length and seed,
// or an index for "raw". at() throws when one is missing, which wmain turns into a usage error.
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
        // A missing entry isn't an error: it prints "none" and exits 0, so a script has to look at
        // the line and not only at the exit code.
        if (!*r) {
            say("none");
            return 0;
        }
        std::string expected = make_secret(std::stoul(a.at(3)), std::stoul(a.at(4)));
        say(**r == expected ? "same" : "different (" + std::to_string((*r)->size()) + " bytes)");
        // Only the size of a differing secret is printed, with exit code 1.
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
        // Asks Windows directly instead of through WinCredCredentials, so the output shows how the
        // entry is really stored. Any failure of the call is printed as "missing".
        if (!CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &c)) {
            say("raw " + wd::utf8_of(target) + " missing");
            return 0;
        }
        say("raw " + wd::utf8_of(target) + " " + std::to_string(c->CredentialBlobSize) + " bytes user " +
            wd::utf8_of(c->UserName ? c->UserName : L""));
        // The user name and the blob lie in the block that CredReadW allocated, so it is freed
        // only after printing.
        CredFree(c);
        return 0;
    }
    return 2;
}

// Changes the registration if asked to and then reads the state back. Any other word than "enable"
// or "disable" only reports.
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
    // No value here means the state couldn't be determined, which is kept apart from "not switched
    // off".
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
    // Only the data folder is required; a missing downloads folder is just printed.
    return data ? 0 : 1;
}

int check_session() {
    // What Wine answers to each call underneath, for the record.
    LPWSTR buffer = nullptr;
    DWORD bytes = 0;
    // 25 is the number of WTSSessionInfoEx, passed by value with a cast. On success the buffer
    // belongs to the caller and goes back through WTSFreeMemory.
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
    // Only the idle time decides the exit code; the other answers are printed for the script.
    return idle ? 0 : 1;
}

int check_spell(const std::vector<std::string>& words) {
    wd::ensure_com_on_this_thread();
    IUnknown* probe = nullptr;
    // The class id of Windows' spell checker factory. Its result is printed first, so that the
    // words' answers can be read knowing whether the system has a spell checker.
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

// Gathers what a capture stream delivers. The values are atomic because the stream's callbacks can
// run on another thread while check_audio sleeps and then reads them.
struct PeakSink : CaptureSink {
    std::atomic<std::uint64_t> frames{0};
    std::atomic<float> peak{0};
    std::atomic<int> errors{0};
    void on_samples(std::span<const float> s, std::uint32_t channels) override {
        float p = peak.load();
        for (float v : s) p = std::max(p, std::fabs(v));
        // Load and store are two separate steps, so the peak is right only while a single thread
        // delivers samples.
        peak.store(p);
        // Samples of all channels come interleaved: 960 samples of 2 channels are 480 frames.
        // `channels` must not be 0.
        frames += s.size() / channels;
    }
    void on_error(const tovik::platform::AudioError& error) override {
        ++errors;
        say("stream error " + error.text +
            (error.kind == tovik::platform::AudioError::Kind::DeviceGone ? " (gone)" : ""));
    }
};

// Lists the input devices and, for a positive `ms`, records from `device` for that long. With 0 or
// less nothing is opened.
int check_audio(int ms, const std::string& device) {
    wd::WasapiAudio audio;
    auto names = audio.input_device_names();
    if (!names) return fail(names.error().text);
    for (const auto& n : *names) say("device " + n);
    auto def = audio.default_input_name();
    say("default " + def.value_or("<none>"));
    if (ms <= 0) return 0;
    // Shared with the stream, so the counts can still be read after the stream is gone.
    auto sink = std::make_shared<PeakSink>();
    auto stream = audio.open_capture(device, sink);
    say("capturing");
    if (!stream) return fail(stream.error().text);
    say("opened " + (*stream)->device_name() + " at " + std::to_string((*stream)->rate()) + " Hz");
    Sleep(static_cast<DWORD>(ms));
    // Resets the pointer inside the result, which closes the stream before its totals are printed.
    stream->reset();
    char line[96];
    std::snprintf(line, sizeof line, "frames %llu peak %.3f", static_cast<unsigned long long>(sink->frames.load()),
                  sink->peak.load());
    say(line);
    // Either samples or a reported stream error passes. What fails is a stream that stays silent
    // about both.
    return sink->frames.load() > 0 || sink->errors.load() > 0 ? 0 : fail("no samples");
}

int check_launch(const std::vector<std::string>& a) {
    wd::ShellLauncher launcher;
    // A program name is no web address, so a refusal with its error text is expected here. The
    // outcome is only printed, and the check goes on.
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
    // The brackets make empty arguments and spaces at either end visible, so a script can compare
    // exactly what arrived after quoting.
    for (std::size_t i = 1; i < a.size(); ++i) out << "[" << a[i] << "]\n";
    return 0;
}

}  // namespace

// The wide entry point receives UTF-16, so arguments outside the system's code page survive the
// conversion to UTF-8.
int wmain(int argc, wchar_t** wargv) {
    _setmode(_fileno(stdout), _O_BINARY);  // lines end in "\n" alone
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.push_back(wd::utf8_of(wargv[i]));
    if (args.empty()) return 2;
    const std::string cmd = args[0];
    std::vector<std::string> rest(args.begin() + 1, args.end());
    // at(), stoi and stoul throw on missing or malformed arguments, so the commands need no checks
    // of their own; the handler below turns that into exit code 2.
    try {
        // The key to swallow is the third argument, in hexadecimal: "hook 5000 - 78" swallows F9.
        // The second must then be given too, and anything but "inject" leaves the injection off.
        if (cmd == "hook")
            return check_hook(std::stoi(rest.at(0)), rest.size() > 1 && rest[1] == "inject",
                              rest.size() > 2 ? static_cast<std::uint32_t>(std::stoul(rest[2], nullptr, 16)) : 0);
        if (cmd == "paste") return check_paste(rest.at(0), rest.size() > 1 ? rest[1] : "");
        // check_clipboard_monitor also starts this command, so its name has to stay the same in
        // both places.
        if (cmd == "clipboard-read") return check_clipboard_read();
        if (cmd == "clipboard-set") return check_clipboard_set(rest.at(0));
        if (cmd == "clipboard-set-and-end") return check_clipboard_set_and_end(rest.at(0));
        if (cmd == "clipboard-monitor") return check_clipboard_monitor(rest.at(0));
        if (cmd == "type-with-shift-held") return check_type_with_shift_held();
        if (cmd == "store-frame") return check_store_frame();
        // Meant to be started by check_store_frame, which passes its frame's handle and ends the
        // process afterwards.
        if (cmd == "core-window") return run_core_window(rest.at(0));
        if (cmd == "resources") return check_resources(rest.at(0));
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
