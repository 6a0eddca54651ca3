#include "platform/windows/keyboard_win32.h"

#include "platform/windows/win32_util.h"

namespace tovik::platform::windows_desktop {

namespace {

// The handler of the hook installed on this thread (a low-level hook is called on its own thread).
thread_local Keyboard::KeyHandler* t_handler = nullptr;

LRESULT CALLBACK low_level_keyboard_proc(int code, WPARAM message, LPARAM data) {
    if (code == HC_ACTION && t_handler) {
        const auto* record = reinterpret_cast<const KBDLLHOOKSTRUCT*>(data);
        const bool down = message == WM_KEYDOWN || message == WM_SYSKEYDOWN;
        const bool up = message == WM_KEYUP || message == WM_SYSKEYUP;
        if (down || up) {
            KeyTransition t{record->vkCode, record->scanCode, down, (record->flags & LLKHF_INJECTED) != 0};
            if ((*t_handler)(t)) return 1;
        }
    }
    return CallNextHookEx(nullptr, code, message, data);
}

}  // namespace

std::expected<void, std::string> HookKeyboard::run(KeyHandler on_key, SwallowQuery) {
    // A message queue for this thread before its id is published, so stop() can always post to it.
    MSG msg;
    PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
    thread_id_.store(GetCurrentThreadId());
    if (stop_.exchange(false)) {
        thread_id_.store(0);
        return {};
    }
    HHOOK hook = SetWindowsHookExW(WH_KEYBOARD_LL, low_level_keyboard_proc, GetModuleHandleW(nullptr), 0);
    if (!hook) {
        thread_id_.store(0);
        return std::unexpected("couldn't install the keyboard hook (" + last_error_text() + ")");
    }
    t_handler = &on_key;
    // Windows calls the hook from inside GetMessageW; the thread's only message is stop()'s WM_QUIT.
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    }
    t_handler = nullptr;
    UnhookWindowsHookEx(hook);
    thread_id_.store(0);
    stop_.store(false);
    return {};
}

void HookKeyboard::stop() {
    stop_.store(true);
    if (DWORD id = thread_id_.load()) PostThreadMessageW(id, WM_QUIT, 0, 0);
}

}  // namespace tovik::platform::windows_desktop
