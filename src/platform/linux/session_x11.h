// The session on a Linux desktop: X screen-saver idle time, logind's LockedHint over D-Bus, a
// full-screen window in front (EWMH _NET_WM_STATE_FULLSCREEN), and the accessibility switch (the
// AT-SPI bus launcher's org.a11y.Status IsEnabled on the session bus).
#pragma once

#include <mutex>

#include "platform/linux/x11_connection.h"
#include "platform/session.h"

namespace tovik::platform::linux_desktop {

// Thread-safe: one display connection, opened on first use, used under a lock. Without a display the
// idle time is unknown and nothing is full screen. Do-not-disturb has no common desktop interface and
// counts as off.
class X11Session : public Session {
public:
    std::optional<std::uint64_t> idle_seconds() override;
    // An alarm of the X SYNC extension's IDLETIME counter (below one second) on a connection of its own,
    // so the wait sleeps until the server reports input; false at once without the counter.
    bool wait_for_input(std::chrono::milliseconds at_most) override;
    bool locked() override;
    // The X screen-saver extension's state (ScreenSaverOn).
    bool screen_saver_on() override;
    bool busy() override;
    // None without a session bus or an accessibility bus launcher on it.
    std::optional<bool> accessibility_on() override;
    // Sets IsEnabled; the launcher keeps it in the desktop's settings (toolkit-accessibility) where it
    // has them. Errors: "there is no session bus", "the desktop's accessibility switch can't be set
    // ({D-Bus error})".
    std::expected<void, std::string> turn_accessibility_on() override;
    // Where the switch is on and the session is X11 (no WAYLAND_DISPLAY), writes the accessibility bus's
    // address (the launcher's GetAddress) into the root window's AT_SPI_BUS property, as the launcher
    // itself does where it was built for X11, unless it is there already. Qt 5 reads it when an
    // application starts and then joins that bus at once; without it Qt asks the launcher
    // asynchronously and, when its first pass of the event loop comes before the answer, registers on
    // a connection that isn't up yet and never tries again: the application stays off the bus (its
    // focus reads as unknown) until it is restarted. Answers whether the property now holds the address.
    bool share_accessibility_bus();

private:
    Display* display();

    std::mutex mutex_;
    DisplayPtr display_;
    bool tried_ = false;
    std::mutex wait_mutex_;  // the waits' own connection
    DisplayPtr wait_display_;
    bool wait_tried_ = false;
};

}  // namespace tovik::platform::linux_desktop
