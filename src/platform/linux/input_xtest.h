// Synthetic key presses on an X11 desktop through the XTest extension.
#pragma once

#include <cstdint>
#include <mutex>

#include <X11/X.h>

#include "platform/input.h"
#include "platform/linux/x11_connection.h"

namespace tovik::platform::linux_desktop {

// Thread-safe: one display connection, opened on first use, used under a lock. Each batch is flushed
// and synchronised with the server before send_keys returns. The marker key (0xE8, which no key of a
// keyboard sends) goes out as a key code the keymap leaves without symbols, so apps see a key they
// ignore. Errors: "no X display", "the X server has no XTest extension".
class XTestInput : public Input {
public:
    std::expected<void, std::string> send_keys(std::span<const KeyEvent> events) override;

private:
    std::mutex mutex_;
    DisplayPtr display_;
    bool tried_ = false;
    bool has_xtest_ = false;
    int marker_keycode_ = -1;  // -1: not looked for yet; 0: the keymap has no free key code
};

// The highest key code of the display's keymap that has no key symbol at all; 0 when there is none.
KeyCode unassigned_keycode(Display* display);

// The X key symbol of a key code (platform/key_codes.h) (0x56 gives "v", 0x11 Control_L, 0xA5 Alt_R);
// NoSymbol for keys without one (0xE8 and other unassigned codes).
KeySym keysym_of_vk(std::uint16_t vk);

}  // namespace tovik::platform::linux_desktop
