// The application in front: its top-level window, process, program file and rights.
#pragma once

#include <string>
#include <string_view>

namespace tovik::platform {

// What kind of top-level window is in front.
enum class WindowKind {
    Normal,
    Desktop,      // the desktop itself (icons, wallpaper)
    Panel,        // a task bar or dock
    Terminal,     // a terminal's window
    FileBrowser,  // a file manager's window
    NoWindow,     // no window is in front
};

// The window in front as the window system reports it. Unknown parts are empty or 0.
struct ForegroundWindow {
    int pid = 0;           // process id of the window's owner; 0 when unknown
    std::string exe_path;  // full path of the process's program file; empty when it can't be read
    std::string title;     // window title (UTF-8)
    WindowKind kind = WindowKind::NoWindow;
    std::string window_class;  // the window's class name (which terminal it is, say); empty when unknown
};

// The keys that paste the clipboard into a window.
enum class PasteKeys {
    CtrlV,       // the usual
    CtrlShiftV,  // terminals, which keep Ctrl+V for the programs running in them
    CopyOnly,    // no key pastes the clipboard (the window's paste keys take another selection): copy only
};

// Whether a process runs with higher rights than its user normally has.
enum class Elevation { No, Yes, Unknown };

class Foreground {
public:
    virtual ~Foreground() = default;
    // The window in front and its process. Never fails: unknown parts stay empty. Any thread.
    virtual ForegroundWindow window() = 0;
    // Whether the process runs elevated; Unknown when its rights can't be read. Any thread.
    virtual Elevation process_elevation(int pid) = 0;
    // Whether this program runs elevated. Any thread.
    virtual Elevation self_elevation() = 0;
    // The keys that paste the clipboard into `window`, whose focused control has the accessibility
    // role `focused_role` ("" when unknown). Pure; any thread.
    virtual PasteKeys paste_keys(const ForegroundWindow& window, std::string_view focused_role) = 0;
    // Gives back what it set up in the desktop to tell the window in front, as the process ends. Any thread.
    virtual void release() {}
};

}  // namespace tovik::platform
