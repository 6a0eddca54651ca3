// The tray on Win32: the notification icon (Shell_NotifyIconW, put back when Explorer's taskbar comes
// back), its menu (app::kTrayItems) and the choices handed to the application.
#include <string>

#include "app/tray_menu.h"
#include "platform/windows/win32_util.h"
#include "shell/windows/shell_state.h"

namespace tovik::shell {

namespace {

using platform::windows_desktop::wide_of;

constexpr UINT kTrayIconId = 1;
constexpr UINT kFirstMenuCommand = 100;

NOTIFYICONDATAW icon_data(const Shell::State& state) {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = state.messages;
    data.uID = kTrayIconId;
    return data;
}

bool add_icon(const Shell::State& state) {
    NOTIFYICONDATAW data = icon_data(state);
    data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    data.uCallbackMessage = kTrayMessage;
    data.hIcon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1));
    if (!data.hIcon) data.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
    const std::wstring tip = wide_of(app::kTrayTooltip);
    lstrcpynW(data.szTip, tip.c_str(), static_cast<int>(std::size(data.szTip)));
    if (!Shell_NotifyIconW(NIM_ADD, &data)) return false;
    data.uVersion = NOTIFYICON_VERSION_4;
    Shell_NotifyIconW(NIM_SETVERSION, &data);
    return true;
}

// The menu as it stands: Install only while an update waits, with the text it was given.
void show_menu(Shell::State& state) {
    HMENU menu = CreatePopupMenu();
    if (!menu) return;
    UINT command = kFirstMenuCommand;
    for (const auto& item : app::kTrayItems) {
        const UINT id = command++;
        std::string text(item.text);
        if (item.id == "install") {
            if (!state.install_text) continue;
            text = *state.install_text;
        }
        AppendMenuW(menu, MF_STRING, id, wide_of(text).c_str());
    }
    POINT at{};
    GetCursorPos(&at);
    // The menu closes when the user clicks elsewhere only while our window is in front.
    SetForegroundWindow(state.messages);
    const UINT chosen = static_cast<UINT>(
        TrackPopupMenuEx(menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON, at.x, at.y, state.messages, nullptr));
    DestroyMenu(menu);
    if (chosen >= kFirstMenuCommand && chosen < kFirstMenuCommand + app::kTrayItems.size())
        app::on_tray_menu(state.app, app::kTrayItems[chosen - kFirstMenuCommand].id);
}

}  // namespace

bool tray_message(Shell::State& state, UINT message, WPARAM, LPARAM lparam) {
    if (message == WM_DESTROY) {
        if (!state.tray_built) return false;
        NOTIFYICONDATAW data = icon_data(state);
        Shell_NotifyIconW(NIM_DELETE, &data);
        state.tray_built = false;
        return false;
    }
    if (state.taskbar_created && message == state.taskbar_created) {
        // Explorer started again: its new taskbar has no icons of ours.
        if (state.tray_built) add_icon(state);
        return true;
    }
    if (message != kTrayMessage) return false;
    switch (LOWORD(lparam)) {
        case NIN_SELECT:
        case NIN_KEYSELECT:
        case WM_LBUTTONUP:
            app::on_tray_menu(state.app, "open");
            return true;
        case WM_CONTEXTMENU:
        case WM_RBUTTONUP:
            show_menu(state);
            return true;
        default:
            return true;
    }
}

std::expected<void, std::string> Shell::build_tray() {
    State* state = state_.get();
    if (!LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1)) && !LoadIconW(nullptr, IDI_APPLICATION))
        return std::unexpected(std::string("app icon"));
    // Without a taskbar (none yet, or none at all) the icon just isn't shown; it comes with the taskbar.
    add_icon(*state);
    state->tray_built = true;
    return {};
}

void Shell::show_tray_install(const std::optional<std::string>& text) {
    State* state = state_.get();
    state->run_on_main([state, text] { state->install_text = text; });
}

}  // namespace tovik::shell
