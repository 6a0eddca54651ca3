// Global key events on Windows: a low-level keyboard hook on the thread that runs it, watched so that a
// hook Windows removed is installed again.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/keyboard.h"

namespace tovik::platform::windows_desktop {

// What the watch over the hook decides at each look (every kHookWatchPeriodMs), from the tick counts
// (GetTickCount, wrapping) of the last input the system saw (GetLastInputInfo) and of the last event that
// reached the hook. Windows removes a low-level hook silently when it keeps a call waiting past
// LowLevelHooksTimeout; since the system's last input also counts the mouse, input the hook didn't see
// is checked with a probe (an injected key the hook keeps from every application) before the hook is
// installed again. Not thread-safe: the hook's thread owns it.
class HookWatch {
public:
    enum class Action { None, Probe, Reinstall };
    // Input older than this that the hook hasn't seen calls for a probe.
    static constexpr std::uint32_t kGraceMs = 1000;

    explicit HookWatch(std::uint32_t now) : last_seen_(now) {}
    // An event reached the hook at `now` (the probe included).
    void seen(std::uint32_t now);
    // The look at `now`: None while the hook has seen the system's last input (or it is too fresh to
    // tell); Probe when it hasn't; Reinstall when the probe sent at the look before hasn't reached it.
    Action look(std::uint32_t last_input, std::uint32_t now);
    // The hook was installed again at `now`.
    void reinstalled(std::uint32_t now);

private:
    std::uint32_t last_seen_;
    bool probing_ = false;
};

inline constexpr unsigned kHookWatchPeriodMs = 2000;

// The hook calls the handler for every key transition on the thread running run(), with the hook's
// virtual-key code, scan code and injected flag; a key the handler keeps is not passed on. Keys are
// never logged. The handler must return quickly: Windows drops a hook that keeps it waiting. The thread
// runs at raised priority (THREAD_PRIORITY_HIGHEST) while it hooks, and HookWatch looks after the hook:
// a hook installed again is logged ("keyboard: the keyboard hook was removed by Windows; installed it
// again").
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
