// gtest first: Xlib's macros (None, Bool) would break its headers.
#include <gtest/gtest.h>

#include "platform/linux/session_x11.h"
#include "platform/scoped_env.h"

namespace tovik::platform::linux_desktop {
namespace {

TEST(X11Session, WithoutDisplayOrBusNothingIsKnown) {
    test::ScopedEnv env;
    env.set("DISPLAY", ":9999");
    env.set("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/tovik-test-bus");
    X11Session session;
    EXPECT_EQ(session.idle_seconds(), std::nullopt);  // counted as input just now by the caller
    EXPECT_FALSE(session.busy());
    EXPECT_FALSE(session.locked());
}

}  // namespace
}  // namespace tovik::platform::linux_desktop
