// The clipboard on a Wayland desktop through data-control: no window of ours needs the focus; the text
// counts as read once the compositor asked us to send it to a program.
#pragma once

#include <memory>

#include "platform/clipboard.h"
#include "platform/linux/wayland_session.h"

namespace tovik::platform::linux_desktop {

// Thread-safe; the session's thread serves our text. Errors are WaylandSession's.
class WaylandClipboard : public Clipboard {
public:
    explicit WaylandClipboard(std::shared_ptr<WaylandSession> session) : session_(std::move(session)) {}
    std::expected<std::optional<std::string>, std::string> read_text() override { return session_->read_text(); }
    std::expected<void, std::string> set_text(const std::string& text) override { return session_->set_text(text); }
    bool wait_until_read(std::chrono::milliseconds limit) override { return session_->wait_until_read(limit); }
    // The compositor keeps no text of its own: what this program offers ends with it, as on X11.
    std::expected<void, std::string> set_text_rendered(const std::string& text) override { return set_text(text); }
    void hand_over() override {}

private:
    std::shared_ptr<WaylandSession> session_;
};

}  // namespace tovik::platform::linux_desktop
