// The user's session: time since the last input, a locked screen, and whether notes should wait.
#pragma once

#include <cstdint>
#include <optional>

namespace tovik::platform {

class Session {
public:
    virtual ~Session() = default;
    // Whole seconds since the user's last keyboard or mouse input; none when it can't be read (the
    // caller then counts it as input just now). Any thread.
    virtual std::optional<std::uint64_t> idle_seconds() = 0;
    // Whether the session is locked; false when it can't be told. Any thread.
    virtual bool locked() = 0;
    // Whether the screen saver is showing; false when it can't be told. Any thread.
    virtual bool screen_saver_on() = 0;
    // Whether the user is busy: a full-screen window in front, presenting, or do-not-disturb. False when
    // it can't be told. Any thread.
    virtual bool busy() = 0;
};

}  // namespace tovik::platform
