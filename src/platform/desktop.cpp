/*
 * Keeps one process-wide routes record that the setter replaces whole and the getter hands out by
 * reference; the other functions work only on the record passed to them. No lock guards it, so it
 * must be set before other threads read.
 */
#include "platform/desktop.h"

#include <utility>

#include "core/log.h"
#include "core/process_state.h"

namespace tovik::platform {

namespace {

DesktopRoutes g_routes;

// Initialising this constant runs the registration at program start; the callback puts back an
// empty record.
const bool registered = core::register_process_state(core::ProcessState::SetUps, [] { g_routes = DesktopRoutes{}; });

}  // namespace

const DesktopRoutes& current_desktop_routes() { return g_routes; }

void set_desktop_routes(DesktopRoutes routes) { g_routes = std::move(routes); }

bool windows_through_xwayland(const DesktopRoutes& routes, const char* x_display) {
    // An empty DISPLAY counts as unset: "wayland" with "plain-windows" gives true for ":0", false
    // for "".
    return routes.session == "wayland" && routes.overlays != "layer-shell" && x_display && *x_display;
}

core::OrderedJson desktop_routes_json(const DesktopRoutes& routes) {
    core::OrderedJson out;
    out["session"] = routes.session;
    out["desktop"] = routes.desktop;
    out["talkKey"] = routes.talk_key;
    out["typing"] = routes.typing;
    out["clipboard"] = routes.clipboard;
    out["appInFront"] = routes.app_in_front;
    out["overlays"] = routes.overlays;
    out["steps"] = routes.steps;
    return out;
}

std::string desktop_routes_line(const DesktopRoutes& routes) {
    if (routes.session.empty()) return "";
    // Only the desktop's name is escaped; the other fields are fixed route words.
    return "desktop: " + routes.session + (routes.desktop.empty() ? "" : " " + core::log_safe(routes.desktop)) +
           "; talk key " + routes.talk_key + ", typing " + routes.typing + ", clipboard " + routes.clipboard +
           ", app in front " + routes.app_in_front + ", overlays " + routes.overlays;
}

}  // namespace tovik::platform
