// The talk key read straight from the keyboards in /dev/input, for a user in the input group: every
// desktop, whatever it lets programs see. The devices are only read, never grabbed, so no key can be
// kept from other programs.
#pragma once

#include <atomic>
#include <string>

#include "platform/keyboard.h"

namespace tovik::platform::linux_desktop {

// Whether some keyboard in `folder` can be opened for reading.
bool evdev_keyboard_readable(const std::string& folder = "/dev/input");

// run() delivers the keys of every keyboard in the folder, those plugged in later too (and releases of
// the keys a device held when it goes away). Errors: "no keyboard in /dev/input can be read".
class EvdevKeyboard : public Keyboard {
public:
    explicit EvdevKeyboard(std::string folder = "/dev/input");
    ~EvdevKeyboard() override;
    std::expected<void, std::string> run(KeyHandler on_key, SwallowQuery swallow) override;
    void stop() override;
    void refresh_swallowing() override {}

private:
    std::string folder_;
    int wake_fd_ = -1;
};

}  // namespace tovik::platform::linux_desktop
