/*
 * Checks how a Linux desktop's facts are turned into the routes for the talk key, typing, the
 * clipboard, the app in front and the overlays, along with the setup steps shown to the user. The
 * facts are plain values filled in by hand, so no test needs a compositor, a portal or a device.
 * The big table fixes which route wins when several are possible, and the tests after it look
 * closely at the wording of single steps, the X11 routes and the log line. The last test covers
 * the window description made from a Wayland toplevel.
 */
#include "platform/linux/wayland_routes.h"

#include <gtest/gtest.h>

#include "platform/linux/wayland_foreground.h"

namespace tovik::platform::linux_desktop {
namespace {

TEST(WaylandRoutes, SessionChoice) {
    struct Case {
        const char *display, *type;
        bool wayland;
    };
    // Both values have to agree: a non-empty display and a type of exactly "wayland". A Wayland
    // display with the type missing, different or capitalised isn't enough.
    const Case cases[] = {
        {"wayland-0", "wayland", true},  {"wayland-0", "x11", false}, {"wayland-0", nullptr, false},
        {"", "wayland", false},          {nullptr, "wayland", false}, {nullptr, nullptr, false},
        {"wayland-1", "Wayland", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(wayland_session(c.display, c.type), c.wayland)
            << (c.display ? c.display : "(unset)") << " " << (c.type ? c.type : "(unset)");
}

TEST(WaylandRoutes, RoutesByWhatTheCompositorOffers) {
    const std::set<std::string> wlroots{"wl_seat", "zwp_virtual_keyboard_manager_v1", "zwlr_data_control_manager_v1",
                                        "zwlr_layer_shell_v1", "zwlr_foreign_toplevel_manager_v1"};
    // Compared with the wlroots set, this one lacks the virtual keyboard and the foreign toplevel
    // manager, which is why the plain KDE row has no typing route and falls back to at-spi for the
    // app in front.
    const std::set<std::string> kde{"wl_seat", "zwlr_data_control_manager_v1", "zwlr_layer_shell_v1"};
    const std::set<std::string> gnome{"wl_seat", "wl_data_device_manager"};
    struct Case {
        const char* name;
        WaylandFacts facts;
        const char *talk, *typing, *clipboard, *front, *overlays;
        // Only the beginnings are compared, so the rest of a step's wording can change freely, but
        // the number and order of the steps can't.
        std::vector<std::string> step_starts;  // each step's beginning, in order
    };
    // The facts are filled by position, and trailing ones left out take their defaults. Rows with
    // several choices fix the order of preference: in GNOME 48 the shortcuts portal beats evdev,
    // in the last sway row evdev beats the compositor's binding and the virtual keyboard beats
    // uinput, and KWin's script beats at-spi. The row with an empty desktop name shows that sway's
    // socket alone is enough for sway-ipc.
    const Case cases[] = {
        {"sway",
         {"sway", wlroots, true, false},
         "compositor-binding",
         "virtual-keyboard",
         "data-control",
         "sway-ipc",
         "layer-shell",
         {"To hold Right Alt to talk, add these two lines to ~/.config/sway/config",
          "To start and finish dictating hands-free"}},
        {"sway by its socket only",
         {"", wlroots, true, false},
         "compositor-binding",
         "virtual-keyboard",
         "data-control",
         "sway-ipc",
         "layer-shell",
         {"To hold Right Alt to talk, add these two lines to ~/.config/sway", "To start and finish dictating"}},
        {"Hyprland",
         {"Hyprland", wlroots, false, true},
         "compositor-binding",
         "virtual-keyboard",
         "data-control",
         "foreign-toplevel",
         "layer-shell",
         {"To hold Right Alt to talk, add these two lines to ~/.config/hypr", "To start and finish dictating"}},
        {"another wlroots compositor",
         {"river", wlroots, false, false},
         "compositor-binding",
         "virtual-keyboard",
         "data-control",
         "foreign-toplevel",
         "layer-shell",
         {"To hold a key to talk, bind its press"}},
        {"KDE Plasma",
         {"KDE", kde, false, false},
         "xwayland",
         "none",
         "data-control",
         "at-spi",
         "layer-shell",
         {"This desktop tells Tovik of the talk key only while an X11 window", "This desktop lets no program type"}},
        {"GNOME",
         {"ubuntu:GNOME", gnome, false, false},
         "xwayland",
         "none",
         "xwayland",
         "at-spi",
         "plain-windows",
         {"This desktop tells Tovik of the talk key only while an X11 window", "This desktop lets no program type",
          "This desktop keeps the clipboard from programs"}},
        {"KDE Plasma with its portal",
         {"KDE", kde, false, false, 1, 2, false, false},
         "global-shortcuts",
         "remote-desktop",
         "data-control",
         "at-spi",
         "layer-shell",
         {"Your desktop asks you once to allow Tovik's shortcuts", "The first time Tovik starts, your desktop asks"}},
        {"KDE Plasma with its portal and KWin's script",
         {"KDE", kde, false, false, 1, 2, false, false, true},
         "global-shortcuts",
         "remote-desktop",
         "data-control",
         "kwin-script",
         "layer-shell",
         {"Your desktop asks you once to allow Tovik's shortcuts", "The first time Tovik starts, your desktop asks"}},
        {"GNOME 43 for a user in the input group",
         {"GNOME", gnome, false, false, 0, 1, true, false},
         "evdev",
         "remote-desktop",
         "xwayland",
         "at-spi",
         "plain-windows",
         {"Each time Tovik starts", "This desktop keeps the clipboard from programs"}},
        {"GNOME 48 with uinput allowed",
         {"GNOME", gnome, false, false, 1, 0, true, true},
         "global-shortcuts",
         "uinput",
         "xwayland",
         "at-spi",
         "plain-windows",
         {"Your desktop asks you once", "This desktop keeps the clipboard from programs"}},
        {"sway for a user in the input group: no lines to paste",
         {"sway", wlroots, true, false, 0, 0, true, true},
         "evdev",
         "virtual-keyboard",
         "data-control",
         "sway-ipc",
         "layer-shell",
         {}},
    };
    for (const auto& c : cases) {
        const DesktopRoutes r = wayland_routes(c.facts);
        EXPECT_EQ(r.session, "wayland") << c.name;
        // The name is passed through as given, even when it is empty or a list such as
        // "ubuntu:GNOME".
        EXPECT_EQ(r.desktop, c.facts.desktop) << c.name;
        EXPECT_EQ(r.talk_key, c.talk) << c.name;
        EXPECT_EQ(r.typing, c.typing) << c.name;
        EXPECT_EQ(r.clipboard, c.clipboard) << c.name;
        EXPECT_EQ(r.app_in_front, c.front) << c.name;
        EXPECT_EQ(r.overlays, c.overlays) << c.name;
        // The loop below uses one index for both vectors, so unequal sizes must stop here. ASSERT
        // leaves the whole test, so later rows aren't checked then.
        ASSERT_EQ(r.steps.size(), c.step_starts.size()) << c.name;
        for (std::size_t i = 0; i < r.steps.size(); ++i)
            EXPECT_TRUE(r.steps[i].starts_with(c.step_starts[i])) << c.name << ": " << r.steps[i];
    }
}

// The sway step carries the two lines exactly as sway's configuration takes them.
TEST(WaylandRoutes, SwayStepEndsWithTheTwoBindingLines) {
    // The empty interface set shows that the binding step depends on sway itself and not on its
    // protocols.
    const DesktopRoutes r = wayland_routes(WaylandFacts{"sway", {}, true, false});
    ASSERT_FALSE(r.steps.empty());
    // The leading line break puts the first binding on a line of its own, ready to copy. Without
    // --no-repeat, holding the key would start the command again and again, and the --release line
    // is what ends the talking.
    EXPECT_TRUE(
        r.steps[0].ends_with("\nbindsym --no-repeat Alt_R exec tovik --talk down\n"
                             "bindsym --release Alt_R exec tovik --talk up"))
        << r.steps[0];
}

// The missing routes' steps name what the user can do about them.
TEST(WaylandRoutes, StepsNameTheRemedy) {
    // With wl_seat as the only interface, neither the key nor typing has a native route. Step 0 is
    // about the key and step 1 about typing, and each names what opens the evdev or the uinput
    // route.
    const DesktopRoutes gnome = wayland_routes(WaylandFacts{"GNOME", {"wl_seat"}, false, false});
    ASSERT_GE(gnome.steps.size(), 2u);
    EXPECT_NE(gnome.steps[0].find("add yourself to the input group"), std::string::npos) << gnome.steps[0];
    EXPECT_NE(gnome.steps[1].find("/dev/uinput"), std::string::npos) << gnome.steps[1];
    const DesktopRoutes sway = wayland_routes(WaylandFacts{"sway", {}, true, false});
    ASSERT_GE(sway.steps.size(), 2u);
    // Hands-free needs a single binding, as one press is enough and no release has to be reported.
    EXPECT_TRUE(sway.steps[1].ends_with("\nbindsym --no-repeat Ctrl+Alt_R exec tovik --talk hands-free"))
        << sway.steps[1];
}

TEST(WaylandRoutes, X11Routes) {
    const DesktopRoutes r = x11_routes("XFCE");
    EXPECT_EQ(r.session, "x11");
    EXPECT_EQ(r.desktop, "XFCE");
    EXPECT_EQ(r.talk_key, "raw-keys");
    EXPECT_EQ(r.typing, "xtest");
    EXPECT_EQ(r.clipboard, "x11-selections");
    EXPECT_TRUE(r.steps.empty());
}

TEST(WaylandRoutes, LogLine) {
    // Routes that were never filled in give no line at all, rather than one with empty fields.
    EXPECT_EQ(desktop_routes_line(DesktopRoutes{}), "");
    // The desktop name can hold a line break, which would split the log entry, so it is written as
    // the four characters \x0a. With the layer shell as the only interface, typing has no route
    // and the clipboard goes through xwayland.
    EXPECT_EQ(desktop_routes_line(wayland_routes(WaylandFacts{"sway\n", {"zwlr_layer_shell_v1"}, true, false})),
              "desktop: wayland sway\\x0a; talk key compositor-binding, typing none, clipboard xwayland, app in front "
              "sway-ipc, overlays layer-shell");
}

TEST(WaylandForeground, WindowOfTheActivatedToplevel) {
    struct Case {
        std::optional<ToplevelWindow> active;
        WindowKind kind;
    };
    // No activated toplevel means NoWindow, while an activated one without id and title is still a
    // Normal window.
    const Case cases[] = {
        {std::nullopt, WindowKind::NoWindow},
        {ToplevelWindow{"org.gnome.TextEditor", "Notes"}, WindowKind::Normal},
        {ToplevelWindow{"foot", "~"}, WindowKind::Terminal},
        {ToplevelWindow{"kitty", "vim"}, WindowKind::Terminal},
        {ToplevelWindow{"", ""}, WindowKind::Normal},
    };
    for (const auto& c : cases) {
        const ForegroundWindow w = foreground_of_toplevel(c.active);
        EXPECT_EQ(w.kind, c.kind);
        // A toplevel carries only its app id and title, so the process stays 0, meaning unknown.
        EXPECT_EQ(w.pid, 0);
        EXPECT_EQ(w.window_class, c.active ? c.active->app_id : "");
        EXPECT_EQ(w.title, c.active ? c.active->title : "");
    }
}

}  // namespace
}  // namespace tovik::platform::linux_desktop
