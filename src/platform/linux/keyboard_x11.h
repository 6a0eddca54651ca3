// Global key events on X11: XInput2 raw key events, XTEST keys marked injected, XGrabKey for swallowing.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/keyboard.h"

namespace tovik::platform::linux_desktop {

// The key code (platform/key_codes.h) for an X keysym (level 0 of a keycode): Right Alt (Alt_R, and
// ISO_Level3_Shift, the AltGr key) 0xA5, Left Alt 0xA4, Right Ctrl 0xA3, Left Ctrl 0xA2, Shift 0xA0/0xA1,
// Esc 27, Enter 13, digits, letters, F-keys and a few more; 0xFF for any other key.
std::uint32_t vk_for_keysym(unsigned long keysym);

// Whether TOVIK_ACCEPT_SYNTHETIC_KEYS is exactly "1": then keys from the XTEST device (other programs'
// synthetic keys, such as xdotool's) count as real ones. A test switch; off by default.
bool accept_synthetic_keys_from_env();

// Runs on one thread with its own display connection. Keys from the XTEST device are injected unless
// the test switch was on when the object was made. Keys are never logged.
class X11Keyboard : public Keyboard {
public:
    X11Keyboard();
    ~X11Keyboard() override;

    // Errors: "no X display", "no XInput2 raw key events".
    std::expected<void, std::string> run(KeyHandler on_key, SwallowQuery swallow) override;
    void stop() override;
    void refresh_swallowing() override;

private:
    const bool accept_synthetic_;
    int wake_fd_ = -1;  // eventfd: stop and refresh requests
    std::atomic<bool> stop_{false};
};

}  // namespace tovik::platform::linux_desktop
