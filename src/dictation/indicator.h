// The indicator next to the caret as dictation drives it: its states, and what dictation needs of it.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "output/focus_inspection.h"

namespace tovik::dictation {

enum class ChipState : std::uint8_t { Listening, Problem, Tidying, Pasted, Copied, Cancelled };

// "listening", "problem", "tidying", "pasted", "copied", "cancelled": the states the indicator page knows.
std::string_view chip_state_name(ChipState state);

// Implemented by the application. Any thread; never waits for the page.
class Indicator {
public:
    virtual ~Indicator() = default;
    // Shows the indicator in `state`, with an optional text, next to the caret (none: at the pointer).
    virtual void place_chip(const std::optional<output::CaretPoint>& caret, ChipState state,
                            const std::optional<std::string>& text) = 0;
    // Changes what it shows in place.
    virtual void set_chip_state(ChipState state, const std::optional<std::string>& text) = 0;
    // Hides it (180 ms later unless placed again meanwhile).
    virtual void hide_chip() = 0;
};

// Starts a detached thread "chip-hide" that sleeps for the given time, then hides the indicator unless a
// zib is being recorded at that moment, and ends. Ends the program ("failed to spawn thread") when the
// thread can't be started.
void hide_chip_after(std::shared_ptr<Indicator> indicator, std::chrono::nanoseconds wait);

}  // namespace tovik::dictation
