/*
 * Checks the rule that decides whether windows go through XWayland, from the recorded session and
 * overlay kind and the DISPLAY value. The cases go through one table, each with its own routes
 * object.
 */
#include "platform/desktop.h"

#include <gtest/gtest.h>

namespace tovik::platform {
namespace {

TEST(DesktopRoutes, WindowsGoThroughXWaylandOnlyWhereAWaylandDesktopHasNoLayers) {
    struct Case {
        const char* name;
        const char* session;
        const char* overlays;
        const char* display;
        bool want;
    };
    // All three must agree: a Wayland session, plain windows as overlays, and a DISPLAY that is
    // set and not empty. Each later row breaks at least one of them, and the answer turns to
    // false.
    const Case cases[] = {
        {"GNOME with XWayland", "wayland", "plain-windows", ":0", true},
        {"GNOME without XWayland", "wayland", "plain-windows", nullptr, false},
        {"an empty DISPLAY", "wayland", "plain-windows", "", false},
        {"sway", "wayland", "layer-shell", ":0", false},
        {"X11", "x11", "x11-windows", ":0", false},
        {"no record", "", "", ":0", false},
    };
    for (const auto& c : cases) {
        DesktopRoutes routes;
        routes.session = c.session;
        routes.overlays = c.overlays;
        EXPECT_EQ(windows_through_xwayland(routes, c.display), c.want) << c.name;
    }
}

}  // namespace
}  // namespace tovik::platform
