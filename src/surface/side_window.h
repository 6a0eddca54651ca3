// What the indicator and the notice window ask of the web-view shell: window services, and events to their pages.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/json.h"

namespace tovik::surface {

// A monitor in physical pixels; the work area leaves out panels and docks.
struct Monitor {
    std::optional<std::string> name;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::int32_t work_x = 0;
    std::int32_t work_y = 0;
    std::uint32_t work_width = 0;
    std::uint32_t work_height = 0;
    double scale = 1.0;  // 1.0 at 96 dpi
};

// Window operations on the "chip" and "notice" windows, addressed by label. Every operation may be
// called from any thread and is fire-and-forget: a missing window or a failure is dropped. Positions
// and sizes are physical screen pixels.
class SideWindows {
public:
    virtual ~SideWindows() = default;
    // Whether a window with this label exists.
    virtual bool exists(std::string_view label) = 0;
    // The mouse pointer in physical pixels; an error when it can't be read.
    virtual std::expected<std::pair<double, double>, std::string> cursor_position() = 0;
    // The monitor holding the point; none when no monitor holds it.
    virtual std::optional<Monitor> monitor_at(double x, double y) = 0;
    virtual std::optional<Monitor> primary_monitor() = 0;
    virtual void move(std::string_view label, std::int32_t x, std::int32_t y) = 0;
    virtual void resize(std::string_view label, std::uint32_t width, std::uint32_t height) = 0;
    virtual void show(std::string_view label) = 0;
    virtual void hide(std::string_view label) = 0;
    // true: clicks pass through the window to what lies below it.
    virtual void set_ignore_mouse(std::string_view label, bool ignore) = 0;
};

// Events to the pages of the "chip" and "notice" windows; the shell's windows implement it (app::Windows).
class WindowPages {
public:
    virtual ~WindowPages() = default;
    // Sends an event to one window's page; the payload reaches the page as data, its keys in the order
    // they have here. Never waits for the page; a missing window drops the event. Events sent by one
    // thread reach a window in the order they were sent. Any thread.
    virtual void emit(std::string_view window, std::string_view event, const core::OrderedJson& payload) = 0;
};

// Runs a job on a new detached thread "side-window" after a delay; the thread ends after the job (or with
// the process). Ends the program ("failed to spawn thread") when the thread can't be started. Tests
// install one that keeps the jobs.
using RunLater = std::function<void(std::chrono::milliseconds delay, std::function<void()> job)>;
RunLater thread_run_later();

// Rounds to the nearest whole number (halves away from zero) and saturates to 32 bits; not a number
// gives 0.
std::int32_t round_to_i32(double value);
std::uint32_t round_to_u32(double value);

}  // namespace tovik::surface
