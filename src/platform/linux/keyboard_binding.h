// The talk key on a desktop that keeps key presses from other programs: the compositor's own bindings
// run `tovik --talk down|up|cancel|hands-free`, which reaches the key hook through the single-instance channel,
// so this keyboard sees no keys itself.
#pragma once

#include <condition_variable>
#include <mutex>

#include "platform/keyboard.h"

namespace tovik::platform::linux_desktop {

// run() delivers nothing and returns once stop() is called; no key can be kept from other programs.
// Thread-safe.
class BindingKeyboard : public Keyboard {
public:
    std::expected<void, std::string> run(KeyHandler on_key, SwallowQuery swallow) override;
    void stop() override;
    void refresh_swallowing() override {}

private:
    std::mutex mutex_;
    std::condition_variable stopped_;
    bool stop_ = false;
};

}  // namespace tovik::platform::linux_desktop
