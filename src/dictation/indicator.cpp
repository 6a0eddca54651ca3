/*
 * Hides the chip from a thread of its own, which shares ownership of the indicator while it waits.
 */
#include "dictation/indicator.h"

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "core/tasks.h"
#include "dictation/keyboard.h"

namespace tovik::dictation {

void hide_chip_after(std::shared_ptr<surface::Indicator> indicator, std::chrono::nanoseconds wait) {
    auto started = core::start_detached("chip-hide", [indicator = std::move(indicator), wait] {
        std::this_thread::sleep_for(wait);
        // Read after the sleep, so a recording begun during the wait keeps its chip.
        if (!recording_flag.load()) indicator->hide_chip();
    });
    if (!started) {
        std::fputs("failed to spawn thread\n", stderr);
        std::abort();
    }
}

}  // namespace tovik::dictation
