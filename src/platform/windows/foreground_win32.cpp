/*
 * Describes the window in front by asking Windows afresh at each call; nothing is kept between
 * calls. The window handle leads to a process id, which is resolved through a Store app's frame to
 * the app inside it, and that id opens the process for its program path. Title and class are read
 * from the window in front itself, so for a Store app they belong to the frame while pid and path
 * belong to the app. Elevation is a separate question, answered from a process token. What can't
 * be read keeps its default or comes back as Unknown.
 */
#include "platform/windows/foreground_win32.h"

#include <array>

#include "platform/windows/win32_util.h"

namespace tovik::platform::windows_desktop {

WindowKind window_kind_of_class(std::wstring_view c) {
    if (c == L"Progman" || c == L"WorkerW") return WindowKind::Desktop;
    if (c == L"Shell_TrayWnd" || c == L"Shell_SecondaryTrayWnd") return WindowKind::Panel;
    if (c == L"CASCADIA_HOSTING_WINDOW_CLASS" || c == L"PseudoConsoleWindow" || c == L"ConsoleWindowClass")
        return WindowKind::Terminal;
    if (c == L"CabinetWClass") return WindowKind::FileBrowser;
    return WindowKind::Normal;
}

unsigned long app_process_of_window(void* handle) {
    HWND window = static_cast<HWND>(handle);
    DWORD frame_pid = 0;
    if (!window || !GetWindowThreadProcessId(window, &frame_pid)) return 0;
    // 64 characters are enough for both classes compared here (22 and 26 characters): a longer
    // name is cut to 63 and so can't match either.
    std::array<wchar_t, 64> window_class{};
    const int n = GetClassNameW(window, window_class.data(), static_cast<int>(window_class.size()));
    if (std::wstring_view(window_class.data(), n > 0 ? static_cast<std::size_t>(n) : 0) != L"ApplicationFrameWindow")
        return frame_pid;
    struct Search {
        DWORD frame_pid;
        DWORD app_pid = 0;
    } search{frame_pid};
    // EnumChildWindows walks all descendants and returns only when the walk is over, so the
    // callback may write to the local `search` through its pointer.
    EnumChildWindows(
        window,
        [](HWND child, LPARAM data) -> BOOL {
            auto* s = reinterpret_cast<Search*>(data);
            std::array<wchar_t, 64> child_class{};
            const int length = GetClassNameW(child, child_class.data(), static_cast<int>(child_class.size()));
            if (std::wstring_view(child_class.data(), length > 0 ? static_cast<std::size_t>(length) : 0) !=
                L"Windows.UI.Core.CoreWindow")
                return TRUE;
            DWORD pid = 0;
            GetWindowThreadProcessId(child, &pid);
            // A core window owned by the frame's own process says nothing about the app, so the
            // walk goes on; returning FALSE below ends it at the first one of another process.
            if (pid == 0 || pid == s->frame_pid) return TRUE;
            s->app_pid = pid;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    // With no such child the frame's process is the answer, so a live window still yields a
    // process id.
    return search.app_pid != 0 ? search.app_pid : frame_pid;
}

Elevation token_elevation(void* process) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(static_cast<HANDLE>(process), TOKEN_QUERY, &token)) return Elevation::Unknown;
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    const BOOL ok = GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size);
    CloseHandle(token);
    if (!ok) return Elevation::Unknown;
    return elevation.TokenIsElevated ? Elevation::Yes : Elevation::No;
}

ForegroundWindow Win32Foreground::window() {
    ForegroundWindow out;
    HWND hwnd = GetForegroundWindow();
    if (!hwnd) return out;
    const DWORD pid = app_process_of_window(hwnd);
    out.pid = static_cast<int>(pid);
    // The limited query right is enough for the image path and is granted for many processes that
    // refuse fuller access; when even that fails, pid, title and class are still filled in.
    if (HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid)) {
        std::array<wchar_t, 1024> path{};
        DWORD size = static_cast<DWORD>(path.size());
        // `size` goes in as the buffer's capacity and comes back as the path's length without the
        // terminating null.
        if (QueryFullProcessImageNameW(process, 0, path.data(), &size)) out.exe_path = utf8_of({path.data(), size});
        CloseHandle(process);
    }
    std::array<wchar_t, 512> title{};
    int n = GetWindowTextW(hwnd, title.data(), static_cast<int>(title.size()));
    if (n > 0) out.title = utf8_of({title.data(), static_cast<std::size_t>(n)});
    std::array<wchar_t, 256> window_class{};
    n = GetClassNameW(hwnd, window_class.data(), static_cast<int>(window_class.size()));
    std::wstring_view cls(window_class.data(), n > 0 ? static_cast<std::size_t>(n) : 0);
    out.window_class = utf8_of(cls);
    out.kind = window_kind_of_class(cls);
    return out;
}

Elevation Win32Foreground::process_elevation(int pid) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (!process) return Elevation::Unknown;
    Elevation e = token_elevation(process);
    CloseHandle(process);
    return e;
}

// GetCurrentProcess gives a pseudo handle, which needs no closing.
Elevation Win32Foreground::self_elevation() { return token_elevation(GetCurrentProcess()); }

PasteKeys Win32Foreground::paste_keys(const ForegroundWindow&, std::string_view) { return PasteKeys::CtrlV; }

}  // namespace tovik::platform::windows_desktop
