// Synthetic keyboard input, sent as if the user pressed the keys.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace tovik::platform {

// One synthetic key event: a key code (platform/key_codes.h: 0x11 Ctrl, 0x56 V, 0xA5 Right Alt, ...) and
// whether the key goes up.
struct KeyEvent {
    std::uint16_t vk = 0;
    bool up = false;
};

class Input {
public:
    virtual ~Input() = default;
    // Sends the events in order as one batch. Keys the system has no key for are left out. Error text
    // when the input can't be sent at all. Any thread.
    virtual std::expected<void, std::string> send_keys(std::span<const KeyEvent> events) = 0;
};

}  // namespace tovik::platform
