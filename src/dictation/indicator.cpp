#include "dictation/indicator.h"

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "core/tasks.h"
#include "dictation/keyboard.h"

namespace tovik::dictation {

std::string_view chip_state_name(ChipState state) {
    switch (state) {
        case ChipState::Listening: return "listening";
        case ChipState::Problem: return "problem";
        case ChipState::Tidying: return "tidying";
        case ChipState::Pasted: return "pasted";
        case ChipState::Copied: return "copied";
        case ChipState::Cancelled: return "cancelled";
    }
    return "problem";
}

void hide_chip_after(std::shared_ptr<Indicator> indicator, std::chrono::nanoseconds wait) {
    auto started = core::start_detached("chip-hide", [indicator = std::move(indicator), wait] {
        std::this_thread::sleep_for(wait);
        if (!recording_flag.load()) indicator->hide_chip();
    });
    if (!started) {
        std::fputs("failed to spawn thread\n", stderr);
        std::abort();
    }
}

}  // namespace tovik::dictation
