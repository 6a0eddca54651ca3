// Synthetic key presses on an X11 desktop through the XTest extension.
#pragma once

#include <cstdint>
#include <mutex>

#include <X11/X.h>

#include "platform/input.h"
#include "platform/linux/x11_connection.h"

namespace tovik::platform::linux_desktop {

// Thread-safe: one display connection, opened on first use, used under a lock. Each batch is flushed
// and synchronised with the server before send_keys returns. Errors: "no X display", "the X server
// has no XTest extension".
class XTestInput : public Input {
public:
    std::expected<void, std::string> send_keys(std::span<const KeyEvent> events) override;

private:
    std::mutex mutex_;
    DisplayPtr display_;
    bool tried_ = false;
    bool has_xtest_ = false;
};

// The X key symbol of a Windows virtual-key code (0x56 gives "v", 0x11 Control_L, 0xA5 Alt_R);
// NoSymbol for keys without one (0xE8 and other unassigned codes).
KeySym keysym_of_vk(std::uint16_t vk);

}  // namespace tovik::platform::linux_desktop
