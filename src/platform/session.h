// The user's session: time since the last input, a locked screen, whether notes should wait, and the
// desktop's accessibility switch.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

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
    // The desktop's accessibility switch: whether applications are asked to tell assistive technology
    // (and so the focus reader) about their controls. Some toolkits read it only when an application
    // starts (Firefox, Qt). None when it can't be read. Any thread.
    virtual std::optional<bool> accessibility_on() = 0;
    // Turns the switch on, for this session and, where the desktop keeps the setting, the next ones.
    // Error: the reason in words. Any thread.
    virtual std::expected<void, std::string> turn_accessibility_on() = 0;
};

}  // namespace tovik::platform
