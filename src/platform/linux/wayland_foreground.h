// The application in front on a Wayland desktop: the activated window as foreign-toplevel tells it (app
// id as the window class, title), and on sway its process and program file from sway's IPC.
#pragma once

#include <memory>
#include <string>

#include "platform/foreground.h"
#include "platform/linux/wayland_session.h"

namespace tovik::platform::linux_desktop {

// Thread-safe. Without foreign-toplevel window() answers a Normal window with nothing known; with no
// window activated, NoWindow. The process id stays 0 (the protocol doesn't tell it) unless sway's IPC
// socket was given and sway's focused window is the same app: then its process and program file. Paste keys: as on X11
// by the terminals' table, and none (copy only) on a desktop where no program may type.
class WaylandForeground : public Foreground {
public:
    // `sway_socket`: sway's IPC socket (SWAYSOCK), or empty.
    WaylandForeground(std::shared_ptr<WaylandSession> session, std::string sway_socket)
        : session_(std::move(session)), sway_socket_(std::move(sway_socket)) {}
    ForegroundWindow window() override;
    Elevation process_elevation(int pid) override;
    Elevation self_elevation() override;
    PasteKeys paste_keys(const ForegroundWindow& window, std::string_view focused_role) override;

private:
    std::shared_ptr<WaylandSession> session_;
    std::string sway_socket_;
};

// The window in front from foreign-toplevel's activated window: terminals (by the terminals' table)
// are WindowKind::Terminal, every other window Normal; none gives NoWindow.
ForegroundWindow foreground_of_toplevel(const std::optional<ToplevelWindow>& active);

}  // namespace tovik::platform::linux_desktop
