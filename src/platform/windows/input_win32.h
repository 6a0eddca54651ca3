// Synthetic key presses on Windows: SendInput.
#pragma once

#include "platform/input.h"

namespace tovik::platform::windows_desktop {

// Every event is one keyboard input (the virtual-key code, scan code 0, KEYEVENTF_KEYUP for a key-up,
// time 0, no extra information), all in one SendInput call, so no real key lands between them.
class SendInputInput : public Input {
public:
    // Error: "SendInput sent nothing (<system text>)" when the system took none of the events (another
    // desktop in front, or a window of higher integrity).
    std::expected<void, std::string> send_keys(std::span<const KeyEvent> events) override;
};

}  // namespace tovik::platform::windows_desktop
