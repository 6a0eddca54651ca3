/*
 * Runs delayed jobs on detached threads and rounds doubles to 32-bit integers without ever making
 * an out-of-range cast.
 */
#include "surface/side_window.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <system_error>
#include <thread>

#include "core/tasks.h"

namespace tovik::surface {

RunLater thread_run_later() {
    return [](std::chrono::milliseconds delay, std::function<void()> job) {
        auto started = core::start_detached("side-window", [delay, job = std::move(job)] {
            std::this_thread::sleep_for(delay);
            job();
        });
        // A RunLater returns nothing, so a job that could not be scheduled has no way to reach the
        // caller.
        if (!started) {
            std::fputs("failed to spawn thread\n", stderr);
            std::abort();
        }
    };
}

std::int32_t round_to_i32(double value) {
    // NaN fails both range tests below and would reach the cast, which is undefined for it.
    if (std::isnan(value)) return 0;
    const double r = std::round(value);
    if (r <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
        return std::numeric_limits<std::int32_t>::min();
    if (r >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(r);
}

std::uint32_t round_to_u32(double value) {
    if (std::isnan(value)) return 0;
    const double r = std::round(value);
    // Negatives saturate to 0: -0.4 rounds to -0.0 and -3.2 to -3, and both return here.
    if (r <= 0) return 0;
    if (r >= static_cast<double>(std::numeric_limits<std::uint32_t>::max()))
        return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(r);
}

}  // namespace tovik::surface
