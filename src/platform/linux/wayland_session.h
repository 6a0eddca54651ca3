// One connection to the Wayland compositor for the desktop facilities of a Wayland session: the
// registry, the seat, one long-lived virtual keyboard, data-control's clipboard and foreign-toplevel's
// windows, served by one thread of its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>

#include "platform/input.h"

namespace tovik::platform::linux_desktop {

// A toplevel window as foreign-toplevel tells it (no process id: the protocol has none).
struct ToplevelWindow {
    std::string app_id;
    std::string title;
};

// Thread-safe. Lives for the process once connected: the thread "wayland" dispatches the compositor's
// events until the connection ends. Keys and text are never logged.
class WaylandSession {
public:
    // Connects to the compositor named by WAYLAND_DISPLAY, reads its registry, binds the seat and the
    // managers it offers (virtual keyboard, data-control, foreign-toplevel), makes the virtual keyboard
    // and the clipboard's data device, and starts the thread. Errors: "no Wayland display", "the
    // compositor has no seat", "couldn't start the Wayland thread".
    static std::expected<std::shared_ptr<WaylandSession>, std::string> connect();

    WaylandSession(const WaylandSession&) = delete;
    WaylandSession& operator=(const WaylandSession&) = delete;
    ~WaylandSession();

    // The interface names the compositor's registry offered at connect.
    const std::set<std::string>& globals() const;

    // Whether the virtual keyboard exists (the compositor offers the protocol).
    bool can_type() const;
    // Sends the keys through the virtual keyboard as one batch and waits (at most 1 s) until the
    // compositor has taken them. Keys its keymap has no key for are left out; the marker key goes out as
    // a key code without symbols. Errors: "this desktop lets no program type", "the compositor went
    // away", "the compositor didn't answer".
    std::expected<void, std::string> send_keys(std::span<const KeyEvent> events);

    // Whether the clipboard's data device exists (the compositor offers data-control).
    bool has_clipboard() const;
    // The clipboard's text (UTF-8, at most 16 MiB); none when it holds no text. Waits at most 300 ms for
    // the owner. Errors: "this desktop keeps the clipboard from Tovik", "the compositor went away",
    // "the clipboard's owner didn't answer".
    std::expected<std::optional<std::string>, std::string> read_text();
    // Makes the text the clipboard's, served from the thread; returns once the compositor took the new
    // selection (at most 1 s). Errors as read_text, and "the compositor didn't answer".
    std::expected<void, std::string> set_text(const std::string& text);
    // Waits until a program read the text last set (the compositor's send event, and the program took
    // every byte from its pipe), at most `limit`. True when it was read (also before the call); false on
    // time-out or when the clipboard changed hands.
    bool wait_until_read(std::chrono::milliseconds limit);

    // Whether foreign-toplevel tells the windows.
    bool knows_windows() const;
    // The activated toplevel window; none when no window is activated or the protocol isn't offered.
    std::optional<ToplevelWindow> active_window();

private:
    WaylandSession();
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tovik::platform::linux_desktop
