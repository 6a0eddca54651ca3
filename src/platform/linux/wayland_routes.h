// Which desktop session to serve (X11 or Wayland), and on Wayland which route each facility takes,
// from what the compositor offers: pure decisions, kept apart from the connection that finds the facts.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "platform/desktop.h"

namespace tovik::platform::linux_desktop {

// The Wayland interfaces the routes use.
inline constexpr std::string_view kVirtualKeyboardManager = "zwp_virtual_keyboard_manager_v1";
inline constexpr std::string_view kDataControlManager = "zwlr_data_control_manager_v1";
inline constexpr std::string_view kLayerShell = "zwlr_layer_shell_v1";
inline constexpr std::string_view kForeignToplevelManager = "zwlr_foreign_toplevel_manager_v1";

// Whether the session is a Wayland one: WAYLAND_DISPLAY is set (not empty) and XDG_SESSION_TYPE is
// "wayland". Null stands for an unset variable.
bool wayland_session(const char* wayland_display, const char* session_type);

// What was found about a Wayland desktop.
struct WaylandFacts {
    std::string desktop;                 // XDG_CURRENT_DESKTOP ("sway", "KDE", "GNOME", "Hyprland", ...)
    std::set<std::string> globals;       // the interface names of the compositor's registry
    bool sway_ipc = false;               // SWAYSOCK names sway's IPC socket
    bool hyprland = false;               // HYPRLAND_INSTANCE_SIGNATURE is set
    std::uint32_t global_shortcuts = 0;  // the portal's GlobalShortcuts version; 0: not offered
    std::uint32_t remote_desktop = 0;    // the portal's RemoteDesktop version; 0: not offered
    bool evdev = false;                  // a keyboard in /dev/input can be read (the input group)
    bool uinput = false;                 // /dev/uinput can be written (the user allowed it)
    bool kwin_script = false;            // KWin runs our script that reports the active window
};

// The route of each facility and the step for each missing one. The talk key takes the portal's
// desktop shortcuts where offered, else the keyboards in /dev/input where readable, else compositor
// bindings that run `tovik --talk down|up|hands-free` where the compositor binds a key's press and
// release (sway, Hyprland, and other wlroots compositors, told in general words), else the X11 keyboard
// over XWayland's windows; typing takes the virtual keyboard, else the portal's remote desktop, else
// /dev/uinput, else none (the text is copied and the user pastes it); the clipboard takes data-control, else XWayland's
// selections; the app in front takes sway's IPC (with foreign-toplevel), else KWin's script, else
// foreign-toplevel, else AT-SPI alone; the
// chip and notice take layer-shell, else plain windows.
DesktopRoutes wayland_routes(const WaylandFacts& facts);

// The routes of an X11 session: raw keys, XTest, selections, EWMH, plain windows.
DesktopRoutes x11_routes(std::string desktop);

// The two lines of sway's configuration that bind the talk key (Right Alt): press and release.
inline constexpr std::string_view kSwayTalkLines =
    "bindsym --no-repeat Alt_R exec tovik --talk down\nbindsym --release Alt_R exec tovik --talk up";

// sway's line for the hands-free toggle (Ctrl+Right Alt).
inline constexpr std::string_view kSwayHandsFreeLine = "bindsym --no-repeat Ctrl+Alt_R exec tovik --talk hands-free";

}  // namespace tovik::platform::linux_desktop
