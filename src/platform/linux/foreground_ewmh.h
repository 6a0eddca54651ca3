// The application in front on an X11 desktop: the EWMH active window (else the window holding the
// input focus), its _NET_WM_PID, the program file through /proc, title, WM_CLASS and window type.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foreground.h"
#include "platform/linux/x11_connection.h"

namespace tovik::platform::linux_desktop {

// Thread-safe: one display connection, opened on first use, used under a lock. Without a display
// every window() answers an empty ForegroundWindow (kind None).
// Elevation on Linux: a process that runs as another user than this program (for example root while
// Tovik is not) counts as elevated; this program counts as elevated when it runs as root.
// Paste keys: Ctrl+Shift+V for terminals, none for xterm (its keys paste the middle-click selection),
// Ctrl+V for every other window.
class EwmhForeground : public Foreground {
public:
    ForegroundWindow window() override;
    Elevation process_elevation(int pid) override;
    Elevation self_elevation() override;
    PasteKeys paste_keys(const ForegroundWindow& window, std::string_view focused_role) override;

private:
    std::mutex mutex_;
    DisplayPtr display_;
    bool tried_ = false;
};

// The program file of the process `pid` (the target of /proc/<pid>/exe); empty when it can't be read.
std::string program_file_of(int pid);

// The effective user id in the text of /proc/<pid>/status (the second number of its "Uid:" line);
// none when there is no such line or it can't be read.
std::optional<unsigned long> effective_uid_of_status(std::string_view status_text);

}  // namespace tovik::platform::linux_desktop
