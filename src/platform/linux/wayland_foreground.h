// The application in front on a Wayland desktop: the activated window as foreign-toplevel tells it (app
// id as the window class, title), and on sway its process and program file from sway's IPC; on KDE the
// active window as KWin's script reports it (class, title, process).
#pragma once

#include <memory>
#include <string>

#include "platform/foreground.h"
#include "platform/kwin_report.h"
#include "platform/linux/wayland_session.h"

namespace tovik::platform::linux_desktop {

// Thread-safe. Without foreign-toplevel window() answers a Normal window with nothing known; with no
// window activated, NoWindow. The process id stays 0 (the protocol doesn't tell it) unless sway's IPC
// socket was given and sway's focused window is the same app: then its process and program file. Paste keys: as on X11
// by the terminals' table, and none (copy only) on a desktop where no program may type.
class KwinActiveWindow;

class WaylandForeground : public Foreground {
public:
    // `sway_socket`: sway's IPC socket (SWAYSOCK), or empty. `kwin`: KWin's script's reports, which then
    // answer alone (with the process and its program file); null elsewhere.
    WaylandForeground(std::shared_ptr<WaylandSession> session, std::string sway_socket,
                      std::shared_ptr<KwinActiveWindow> kwin = nullptr)
        : session_(std::move(session)), sway_socket_(std::move(sway_socket)), kwin_(std::move(kwin)) {}
    ForegroundWindow window() override;
    Elevation process_elevation(int pid) override;
    Elevation self_elevation() override;
    PasteKeys paste_keys(const ForegroundWindow& window, std::string_view focused_role) override;
    // Unloads KWin's script.
    void release() override;

private:
    std::shared_ptr<WaylandSession> session_;
    std::string sway_socket_;
    std::shared_ptr<KwinActiveWindow> kwin_;
};

// The window in front from foreign-toplevel's activated window: terminals (by the terminals' table)
// are WindowKind::Terminal, every other window Normal; none gives NoWindow.
ForegroundWindow foreground_of_toplevel(const std::optional<ToplevelWindow>& active);

// The window in front from KWin's report: as foreground_of_toplevel, with the process id (the program
// file is left to the caller).
ForegroundWindow foreground_of_kwin(const std::optional<KwinWindow>& active);

}  // namespace tovik::platform::linux_desktop
