/*
 * Describes the window in front from up to three sources. KWin's reports, where present, answer
 * alone; otherwise foreign-toplevel is asked first, and sway's IPC then fills in or replaces that
 * answer. The paste keys follow from the window's class and the focused role, provided the session
 * can type at all.
 */
#include "platform/linux/wayland_foreground.h"

#include <unistd.h>

#include "platform/linux/foreground_ewmh.h"
#include "platform/linux/kwin_script.h"
#include "platform/linux/sway_ipc.h"
#include "platform/linux/terminals.h"

namespace tovik::platform::linux_desktop {

// The role is passed empty because no focused control is known here, so a terminal missing from
// the table comes out Normal. The process id and program file keep their defaults.
ForegroundWindow foreground_of_toplevel(const std::optional<ToplevelWindow>& active) {
    ForegroundWindow out;
    if (!active) return out;
    out.title = active->title;
    out.window_class = active->app_id;
    out.kind = terminal_paste_of(active->app_id, "") == TerminalPaste::NotATerminal ? WindowKind::Normal
                                                                                    : WindowKind::Terminal;
    return out;
}

ForegroundWindow foreground_of_kwin(const std::optional<KwinWindow>& active) {
    if (!active) return {};
    // Goes through the toplevel function so that both sources sort terminals alike; only the
    // process id is added.
    ForegroundWindow out = foreground_of_toplevel(ToplevelWindow{active->window_class, active->title});
    out.pid = active->pid;
    return out;
}

ForegroundWindow WaylandForeground::window() {
    if (kwin_) {
        ForegroundWindow out = foreground_of_kwin(kwin_->active());
        // Without a positive process id there is no program to look up, and the path keeps its
        // default.
        if (out.pid > 0) out.exe_path = program_file_of(out.pid);
        return out;
    }
    // Without foreign-toplevel some window is in front all the same; nothing more is known of it.
    ForegroundWindow out = session_->knows_windows() ? foreground_of_toplevel(session_->active_window())
                                                     : ForegroundWindow{0, "", "", WindowKind::Normal, ""};
    if (sway_socket_.empty()) return out;
    auto sway = sway_focused_window(sway_socket_);
    if (!sway) return out;
    // Sway's window stands in when foreign-toplevel named none or isn't offered; the class
    // comparison below would have nothing to compare with.
    if (out.kind == WindowKind::NoWindow || !session_->knows_windows()) {
        out = foreground_of_toplevel(ToplevelWindow{sway->app_id, sway->title});
    } else if (out.window_class != sway->app_id) {
        return out;  // the two tell of different windows (the focus moved between the reads)
    }
    out.pid = sway->pid;
    out.exe_path = program_file_of(out.pid);
    return out;
}

void WaylandForeground::release() {
    if (kwin_) kwin_->unload();
}

Elevation WaylandForeground::process_elevation(int pid) { return EwmhForeground{}.process_elevation(pid); }

Elevation WaylandForeground::self_elevation() { return ::geteuid() == 0 ? Elevation::Yes : Elevation::No; }

PasteKeys WaylandForeground::paste_keys(const ForegroundWindow& window, std::string_view focused_role) {
    // Comes before the class: where no key press can be sent, even a known terminal gets CopyOnly.
    if (!session_->can_type()) return PasteKeys::CopyOnly;
    return paste_keys_of_class(window.window_class, focused_role);
}

}  // namespace tovik::platform::linux_desktop
