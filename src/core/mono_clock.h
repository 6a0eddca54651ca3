// The monotonic clock every timed decision reads (injectable, so tests drive a fixed clock).
#pragma once

#include <chrono>
#include <functional>

namespace tovik::core {

using MonoTime = std::chrono::steady_clock::time_point;
using Millis = std::chrono::milliseconds;

// The monotonic time now. Any thread.
MonoTime mono_now();

// Replaces the clock for tests; nullptr goes back to std::chrono::steady_clock.
void set_mono_clock_for_tests(std::function<MonoTime()> clock);

// later − earlier, or zero when `later` reads before `earlier`.
inline std::chrono::nanoseconds elapsed_between(MonoTime earlier, MonoTime later) {
    return later < earlier ? std::chrono::nanoseconds(0) : later - earlier;
}

}  // namespace tovik::core
