#include "core/mono_clock.h"

#include "core/process_state.h"

#include <mutex>

namespace tovik::core {

namespace {
std::mutex g_mutex;
std::function<MonoTime()> g_clock;
}  // namespace

MonoTime mono_now() {
    std::function<MonoTime()> clock;
    {
        std::lock_guard lock(g_mutex);
        clock = g_clock;
    }
    return clock ? clock() : std::chrono::steady_clock::now();
}

void set_mono_clock_for_tests(std::function<MonoTime()> clock) {
    std::lock_guard lock(g_mutex);
    g_clock = std::move(clock);
}

namespace {

// Tests' set-up back to the real one: the steady clock.
[[maybe_unused]] const bool kRealMonoClock =
    core::register_process_state(core::ProcessState::SetUps, [] { set_mono_clock_for_tests(nullptr); });

}  // namespace

}  // namespace tovik::core
