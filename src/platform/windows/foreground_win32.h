// The application in front on Windows: its window, process, program file and elevation.
#pragma once

#include <string_view>

#include "platform/foreground.h"

namespace tovik::platform::windows_desktop {

// The window kind a top-level window class stands for: "Progman" and "WorkerW" the desktop,
// "Shell_TrayWnd" and "Shell_SecondaryTrayWnd" the task bar, "CASCADIA_HOSTING_WINDOW_CLASS",
// "PseudoConsoleWindow" and "ConsoleWindowClass" a terminal, "CabinetWClass" File Explorer, any other
// Normal. Pure.
WindowKind window_kind_of_class(std::wstring_view window_class);

// The process of the app a top-level window shows: for the frame of a Store app (class
// "ApplicationFrameWindow", drawn by ApplicationFrameHost.exe) the process of the app's own window inside
// it (class "Windows.UI.Core.CoreWindow") when it runs in another process; else the window's own process.
// 0 when the window is gone. Any thread.
unsigned long app_process_of_window(void* window);

// GetForegroundWindow, the app's process as app_process_of_window names it, QueryFullProcessImageNameW (Win32 path
// form, 1,024 characters), GetWindowTextW (512 characters), GetClassNameW (256 characters). Elevation from the process
// token's TokenElevation. Every Windows window takes Ctrl+V, terminals included.
class Win32Foreground : public Foreground {
public:
    ForegroundWindow window() override;
    Elevation process_elevation(int pid) override;
    Elevation self_elevation() override;
    PasteKeys paste_keys(const ForegroundWindow& window, std::string_view focused_role) override;
};

// Whether the process behind the handle runs elevated: Unknown when its token can't be read.
Elevation token_elevation(void* process);

}  // namespace tovik::platform::windows_desktop
