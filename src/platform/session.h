// The user's session: time since the last input, a locked screen, whether notes should wait, and the
// desktop's accessibility switch.
#pragma once

#include <chrono>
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
    // Waits until the user gives keyboard or pointer input, or `at_most` has gone by; answers whether
    // input came. Input within the last second counts, so it answers true at once just after input.
    // Answers false at once when the session can't wait for input (the caller then looks again on a
    // timer of its own). Any thread; one caller at a time.
    virtual bool wait_for_input(std::chrono::milliseconds at_most) = 0;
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
