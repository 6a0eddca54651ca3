// Synthetic key presses on a Wayland desktop through the session's one long-lived virtual keyboard.
#pragma once

#include <memory>

#include "platform/input.h"
#include "platform/linux/wayland_session.h"

namespace tovik::platform::linux_desktop {

// Thread-safe. Errors are WaylandSession::send_keys's ("this desktop lets no program type" where the
// compositor offers no virtual keyboard).
class WaylandInput : public Input {
public:
    explicit WaylandInput(std::shared_ptr<WaylandSession> session) : session_(std::move(session)) {}
    std::expected<void, std::string> send_keys(std::span<const KeyEvent> events) override {
        return session_->send_keys(events);
    }

private:
    std::shared_ptr<WaylandSession> session_;
};

}  // namespace tovik::platform::linux_desktop
