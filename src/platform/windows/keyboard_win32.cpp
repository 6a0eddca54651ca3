#include "platform/windows/keyboard_win32.h"

#include "core/log.h"
#include "platform/key_codes.h"
#include "platform/windows/win32_util.h"

namespace tovik::platform::windows_desktop {

namespace {

// Marks the watch's probe among injected keys (the extra information of its SendInput records).
constexpr ULONG_PTR kProbeMark = 0x546F76'6B;

// The handler and the watch of the hook installed on this thread (a low-level hook is called on its own
// thread).
thread_local Keyboard::KeyHandler* t_handler = nullptr;
thread_local HookWatch* t_watch = nullptr;

LRESULT CALLBACK low_level_keyboard_proc(int code, WPARAM message, LPARAM data) {
    if (code == HC_ACTION && t_handler) {
        const auto* record = reinterpret_cast<const KBDLLHOOKSTRUCT*>(data);
        if (t_watch) t_watch->seen(GetTickCount());
        if ((record->flags & LLKHF_INJECTED) && record->dwExtraInfo == kProbeMark) return 1;
        const bool down = message == WM_KEYDOWN || message == WM_SYSKEYDOWN;
        const bool up = message == WM_KEYUP || message == WM_SYSKEYUP;
        if (down || up) {
            KeyTransition t{record->vkCode, record->scanCode, down, (record->flags & LLKHF_INJECTED) != 0};
            if ((*t_handler)(t)) return 1;
        }
    }
    return CallNextHookEx(nullptr, code, message, data);
}

HHOOK install_hook() {
    return SetWindowsHookExW(WH_KEYBOARD_LL, low_level_keyboard_proc, GetModuleHandleW(nullptr), 0);
}

void send_probe() {
    INPUT probe[2]{};
    for (int i = 0; i < 2; ++i) {
        probe[i].type = INPUT_KEYBOARD;
        probe[i].ki.wVk = static_cast<WORD>(kKeyMarker);
        probe[i].ki.dwFlags = i == 1 ? KEYEVENTF_KEYUP : 0;
        probe[i].ki.dwExtraInfo = kProbeMark;
    }
    SendInput(2, probe, sizeof(INPUT));
}

}  // namespace

void HookWatch::seen(std::uint32_t now) {
    last_seen_ = now;
    probing_ = false;
}

HookWatch::Action HookWatch::look(std::uint32_t last_input, std::uint32_t now) {
    const bool unseen = static_cast<std::int32_t>(last_input - last_seen_) > 0;
    if (!unseen || now - last_input < kGraceMs) return Action::None;
    if (probing_) return Action::Reinstall;
    probing_ = true;
    return Action::Probe;
}

void HookWatch::reinstalled(std::uint32_t now) {
    last_seen_ = now;
    probing_ = false;
}

std::expected<void, std::string> HookKeyboard::run(KeyHandler on_key, SwallowQuery) {
    // A message queue for this thread before its id is published, so stop() can always post to it.
    MSG msg;
    PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
    thread_id_.store(GetCurrentThreadId());
    if (stop_.exchange(false)) {
        thread_id_.store(0);
        return {};
    }
    // Every key of the desktop waits for this thread: it runs ahead of the program's other work.
    const int priority = GetThreadPriority(GetCurrentThread());
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_HIGHEST);
    HHOOK hook = install_hook();
    if (!hook) {
        const std::string why = last_error_text();
        SetThreadPriority(GetCurrentThread(), priority);
        thread_id_.store(0);
        return std::unexpected("couldn't install the keyboard hook (" + why + ")");
    }
    HookWatch watch(GetTickCount());
    t_handler = &on_key;
    t_watch = &watch;
    const UINT_PTR timer = SetTimer(nullptr, 0, kHookWatchPeriodMs, nullptr);
    // Windows calls the hook from inside GetMessageW; the thread's messages are the watch's timer and
    // stop()'s WM_QUIT.
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        if (msg.message != WM_TIMER || msg.hwnd != nullptr) continue;
        LASTINPUTINFO last{};
        last.cbSize = sizeof last;
        if (!GetLastInputInfo(&last)) continue;
        switch (watch.look(last.dwTime, GetTickCount())) {
            case HookWatch::Action::None:
                break;
            case HookWatch::Action::Probe:
                send_probe();
                break;
            case HookWatch::Action::Reinstall:
                if (HHOOK again = install_hook()) {
                    UnhookWindowsHookEx(hook);
                    hook = again;
                    watch.reinstalled(GetTickCount());
                    core::log_line("keyboard: the keyboard hook was removed by Windows; installed it again");
                } else {
                    core::log_line(
                        "keyboard: the keyboard hook was removed by Windows and couldn't be installed "
                        "again (" +
                        last_error_text() + ")");
                    watch.reinstalled(GetTickCount());
                }
                break;
        }
    }
    if (timer) KillTimer(nullptr, timer);
    t_handler = nullptr;
    t_watch = nullptr;
    UnhookWindowsHookEx(hook);
    SetThreadPriority(GetCurrentThread(), priority);
    thread_id_.store(0);
    stop_.store(false);
    return {};
}

void HookKeyboard::stop() {
    stop_.store(true);
    if (DWORD id = thread_id_.load()) PostThreadMessageW(id, WM_QUIT, 0, 0);
}

}  // namespace tovik::platform::windows_desktop
