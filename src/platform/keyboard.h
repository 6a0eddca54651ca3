// Global key events with an "injected" flag, and keeping chosen keys from other applications.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <vector>

namespace tovik::platform {

// One key transition anywhere on the desktop, in the program's key codes (platform/key_codes.h: 0xA5 Right Alt, ...).
struct KeyTransition {
    std::uint32_t vk = 0;
    std::uint32_t scan = 0;  // the platform's scan code where it has one, else 0
    bool down = false;
    bool injected = false;  // made by a program rather than a keyboard
};

class Keyboard {
public:
    virtual ~Keyboard() = default;

    // Called for every key transition on the thread running run(); returns whether the key is to be
    // kept from the application in front (a platform that decides per key uses it).
    using KeyHandler = std::function<bool(const KeyTransition&)>;
    // The keys to keep from other applications now (a platform that must reserve keys ahead asks this
    // after each key and whenever refresh_swallowing() is called; whoever changes the answer calls it).
    using SwallowQuery = std::function<std::vector<std::uint32_t>()>;

    // Delivers key transitions on the calling thread until stop(); returns the reason when it can't start
    // (no display, no raw key events). Call from one thread only.
    virtual std::expected<void, std::string> run(KeyHandler on_key, SwallowQuery swallow) = 0;
    // Makes run() return. Any thread.
    virtual void stop() = 0;
    // Asks run()'s thread to apply the SwallowQuery now. Any thread; never waits.
    virtual void refresh_swallowing() = 0;
};

}  // namespace tovik::platform
