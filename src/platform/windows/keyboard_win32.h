// Global key events on Windows: a low-level keyboard hook on the thread that runs it.
#pragma once

#include <atomic>

#include "platform/keyboard.h"

namespace tovik::platform::windows_desktop {

// The hook calls the handler for every key transition on the thread running run(), with the hook's
// virtual-key code, scan code and injected flag; a key the handler keeps is not passed on. Keys are
// never logged. The handler must return quickly: Windows drops a hook that keeps it waiting.
class HookKeyboard : public Keyboard {
public:
    // Error: "couldn't install the keyboard hook (<system text>)".
    std::expected<void, std::string> run(KeyHandler on_key, SwallowQuery swallow) override;
    void stop() override;
    // Keys are kept per key by the handler's answer: nothing to reserve ahead.
    void refresh_swallowing() override {}

private:
    std::atomic<unsigned long> thread_id_{0};
    std::atomic<bool> stop_{false};
};

}  // namespace tovik::platform::windows_desktop
