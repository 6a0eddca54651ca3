/*
 * Turns facts about a desktop into a plan: a named route for each facility, and texts for the user
 * where a route needs their help. On Wayland each facility has its own ladder of choices and takes
 * the first rung the facts allow; the steps are appended in the order talk key, typing, clipboard.
 * The X11 plan is fixed. No state is kept, so equal facts give equal plans.
 */
#include "platform/linux/wayland_routes.h"

#include <utility>

namespace tovik::platform::linux_desktop {

namespace {

// The set compares std::string keys only, so the view is copied into one for the lookup.
bool offers(const WaylandFacts& facts, std::string_view name) { return facts.globals.contains(std::string(name)); }

// The desktop name must match whole and in this letter case; a longer value such as "sway:wlroots"
// passes only with the socket present.
bool is_sway(const WaylandFacts& facts) { return facts.sway_ipc || facts.desktop == "sway"; }

bool is_hyprland(const WaylandFacts& facts) { return facts.hyprland || facts.desktop == "Hyprland"; }

// A wlroots compositor offers its own protocols; GNOME and KDE say who they are.
bool is_wlroots(const WaylandFacts& facts) {
    // The desktop names are searched as substrings because XDG_CURRENT_DESKTOP can be a
    // colon-separated list: "ubuntu:GNOME" is ruled out even if both protocols are offered.
    return offers(facts, kLayerShell) && offers(facts, kDataControlManager) &&
           facts.desktop.find("GNOME") == std::string::npos && facts.desktop.find("KDE") == std::string::npos;
}

}  // namespace

bool wayland_session(const char* wayland_display, const char* session_type) {
    // Each pointer is tested before it is read. Display "wayland-0" with session type "x11" gives
    // false, and so does an unset session type.
    return wayland_display && *wayland_display && session_type && std::string_view(session_type) == "wayland";
}

DesktopRoutes wayland_routes(const WaylandFacts& facts) {
    DesktopRoutes r;
    r.session = "wayland";
    r.desktop = facts.desktop;
    // The order of the tests is the order of preference. With global_shortcuts 1 and evdev true
    // the portal wins and adds its step; with 0 and evdev true the route is "evdev" and no step is
    // added.
    if (facts.global_shortcuts > 0) {
        r.talk_key = "global-shortcuts";
        r.steps.push_back(
            "Your desktop asks you once to allow Tovik's shortcuts (Talk, Hands-free, Cancel) and to choose "
            "their keys; you can change them later in its keyboard shortcut settings.");
    } else if (facts.evdev) {
        r.talk_key = "evdev";
    } else if (is_sway(facts)) {
        r.talk_key = "compositor-binding";
        r.steps.push_back(
            "To hold Right Alt to talk, add these two lines to ~/.config/sway/config and reload sway "
            "(Super+Shift+C):\n" +
            std::string(kSwayTalkLines));
        r.steps.push_back("To start and finish dictating hands-free with Ctrl+Right Alt, add this line too:\n" +
                          std::string(kSwayHandsFreeLine));
    } else if (is_hyprland(facts)) {
        r.talk_key = "compositor-binding";
        r.steps.push_back(
            "To hold Right Alt to talk, add these two lines to ~/.config/hypr/hyprland.conf:\n"
            "bind = , Alt_R, exec, tovik --talk down\nbindr = , Alt_R, exec, tovik --talk up");
        r.steps.push_back(
            "To start and finish dictating hands-free with Ctrl+Right Alt, add this line too:\n"
            "bind = CTRL, Alt_R, exec, tovik --talk hands-free");
    } else if (is_wlroots(facts)) {
        // Sway and Hyprland have to be tested above, as they can offer the same two protocols and
        // would get these general words instead of lines to paste.
        r.talk_key = "compositor-binding";
        r.steps.push_back(
            "To hold a key to talk, bind its press to the command \"tovik --talk down\" and its release to "
            "\"tovik --talk up\" in your compositor's configuration; to dictate hands-free, bind another "
            "key to \"tovik --talk hands-free\".");
    } else {
        // Reached, for example, by "ubuntu:GNOME" without portal shortcuts or a readable keyboard,
        // since is_wlroots turns that name down.
        r.talk_key = "xwayland";
        r.steps.push_back(
            "This desktop tells Tovik of the talk key only while an X11 window is in front. To hold it in "
            "every window, add yourself to the input group (sudo usermod -aG input $USER) and log in again, "
            "or log in to an X11 session (\"on Xorg\" at the login screen).");
    }
    // Chosen independently of the talk key: a desktop with evdev true, no virtual keyboard and
    // remote_desktop 1 gets "evdev" for the key and "remote-desktop" for typing, with the text
    // about being asked at each start.
    if (offers(facts, kVirtualKeyboardManager)) {
        r.typing = "virtual-keyboard";
    } else if (facts.remote_desktop > 0) {
        r.typing = "remote-desktop";
        // From version 2 the desktop hands out a permission to keep (persist_mode), so it asks only once.
        r.steps.push_back(facts.remote_desktop >= 2
                              ? "The first time Tovik starts, your desktop asks whether Tovik may control the "
                                "keyboard: allow it, and Tovik pastes your text for you from then on."
                              : "Each time Tovik starts, your desktop asks whether Tovik may control the keyboard: "
                                "allow it, and Tovik pastes your text for you.");
    } else if (facts.uinput) {
        r.typing = "uinput";
    } else {
        r.typing = "none";
        r.steps.push_back(
            "This desktop lets no program type into other windows: Tovik copies your text, and you press "
            "Ctrl+V to paste it. To have Tovik paste for you, let your user write to /dev/uinput (a udev "
            "rule) and start Tovik again.");
    }
    if (offers(facts, kDataControlManager)) {
        r.clipboard = "data-control";
    } else {
        r.clipboard = "xwayland";
        r.steps.push_back(
            "This desktop keeps the clipboard from programs without a window in front: Tovik puts your text "
            "on the clipboard through XWayland, which reaches Wayland windows only on some desktops.");
    }
    // Read from top to bottom: with kwin_script true and foreign-toplevel offered, but no sway
    // socket, the result is "kwin-script".
    r.app_in_front = facts.sway_ipc                           ? "sway-ipc"
                     : facts.kwin_script                      ? "kwin-script"
                     : offers(facts, kForeignToplevelManager) ? "foreign-toplevel"
                                                              : "at-spi";
    r.overlays = offers(facts, kLayerShell) ? "layer-shell" : "plain-windows";
    return r;
}

DesktopRoutes x11_routes(std::string desktop) {
    // No step is added on this path, whatever the desktop is called.
    DesktopRoutes r;
    r.session = "x11";
    r.desktop = std::move(desktop);
    r.talk_key = "raw-keys";
    r.typing = "xtest";
    r.clipboard = "x11-selections";
    r.app_in_front = "ewmh";
    r.overlays = "x11-windows";
    return r;
}

}  // namespace tovik::platform::linux_desktop
