// The indicator's delayed hide as dictation drives it.
#pragma once

#include <chrono>
#include <memory>

#include "surface/chip.h"

namespace tovik::dictation {

// Starts a detached thread "chip-hide" that sleeps for the given time, then hides the indicator unless a
// zib is being recorded at that moment, and ends. Ends the program ("failed to spawn thread") when the
// thread can't be started.
void hide_chip_after(std::shared_ptr<surface::Indicator> indicator, std::chrono::nanoseconds wait);

}  // namespace tovik::dictation
