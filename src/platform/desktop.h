// The desktop session the program runs in, the route each desktop facility takes there, and what the
// user can do about a missing one: one record, read by the pages.
#pragma once

#include <string>
#include <vector>

#include "core/json.h"

namespace tovik::platform {

// Route names are fixed words the pages translate; "" where the platform doesn't tell.
struct DesktopRoutes {
    std::string session;       // "x11", "wayland", "windows"; "" for a platform that doesn't tell (fakes)
    std::string desktop;       // the desktop's own name ("sway", "KDE", "GNOME", ...); "" when unknown
    std::string talk_key;      // "raw-keys", "global-shortcuts", "evdev", "compositor-binding", "xwayland"
    std::string typing;        // "xtest", "virtual-keyboard", "remote-desktop", "uinput", "send-input", "none"
                               // (copy, the user pastes)
    std::string clipboard;     // "x11-selections", "data-control", "xwayland", "win32"
    std::string app_in_front;  // "ewmh", "sway-ipc", "kwin-script", "foreign-toplevel", "win32", "at-spi"
    std::string overlays;      // "x11-windows", "layer-shell", "win32", "plain-windows"
    // One sentence per missing or manual route, in the order of the routes above: the exact step the
    // user takes (the lines to paste into the compositor's configuration, say).
    std::vector<std::string> steps;
};

// The record of this process's desktop, set by the desktop backend as it is made (before any thread
// starts); an empty record until then, and in tests until one sets it. Any thread after that.
const DesktopRoutes& current_desktop_routes();
void set_desktop_routes(DesktopRoutes routes);

// Whether this program's windows go through XWayland: on a Wayland desktop without overlay layers
// (GNOME), where a Wayland window can neither place itself nor keep out of the keyboard focus while an
// X11 notification window can, once XWayland's display is there (`x_display`: DISPLAY, null when unset).
bool windows_through_xwayland(const DesktopRoutes& routes, const char* x_display);

// {"session": ..., "desktop": ..., "talkKey": ..., "typing": ..., "clipboard": ..., "appInFront": ...,
// "overlays": ..., "steps": [...]}.
core::OrderedJson desktop_routes_json(const DesktopRoutes& routes);

// The record as one log line: "desktop: wayland sway; talk key compositor-binding, typing
// virtual-keyboard, clipboard data-control, app in front foreign-toplevel, overlays layer-shell" (the
// desktop's name escaped as outside text); empty for a record with no session.
std::string desktop_routes_line(const DesktopRoutes& routes);

}  // namespace tovik::platform
