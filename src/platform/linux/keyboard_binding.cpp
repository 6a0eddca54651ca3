/*
 * Parks the caller of run() until stop() sets the flag, which stays set, so a stop() that comes
 * first also ends run().
 */
#include "platform/linux/keyboard_binding.h"

namespace tovik::platform::linux_desktop {

std::expected<void, std::string> BindingKeyboard::run(KeyHandler, SwallowQuery) {
    std::unique_lock lock(mutex_);
    stopped_.wait(lock, [this] { return stop_; });
    return {};
}

void BindingKeyboard::stop() {
    std::lock_guard lock(mutex_);
    stop_ = true;
    stopped_.notify_all();
}

}  // namespace tovik::platform::linux_desktop
