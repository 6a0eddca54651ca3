// The indicator ("chip"): where it goes next to the caret or pointer, what it shows, its delayed hide.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "output/focus_inspection.h"
#include "platform/desktop.h"
#include "surface/side_window.h"

namespace tovik::surface {

enum class ChipState : std::uint8_t { Listening, Problem, Tidying, Pasted, Copied, Cancelled };

// "listening", "problem", "tidying", "pasted", "copied", "cancelled": the states the indicator page knows.
std::string_view chip_state_name(ChipState state);

// The indicator as the features drive it. Any thread; never waits for the page.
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
    // The microphone's level while "listening" shows (not a number: none), as "chip-level".
    virtual void chip_level(float level) = 0;
};

// The window is 320 by 44 logical pixels; the pill inside is 26 high, centred vertically.
inline constexpr int kChipWidth = 320;
inline constexpr int kChipHeight = 44;

// Where `place_chip` moves the window (physical pixels) and which side the pill hugs.
struct ChipPlace {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::string align;  // "left" or "right"

    bool operator==(const ChipPlace&) const = default;
};

// The window's place for an anchor: the caret when known, else the pointer. Without a monitor the
// scale is 1 and no right-edge rule applies.
ChipPlace chip_place(const std::optional<output::CaretPoint>& caret, std::pair<double, double> pointer,
                     const std::optional<Monitor>& monitor);

// Where the indicator goes on this desktop. Caret: next to the caret (or the pointer). Corner: at a fixed
// corner of the primary monitor, on a Wayland desktop where the caret can't be put on the screen (the
// accessibility interface tells it within its window, and the compositor tells no window's place) or
// windows can't place themselves (no overlay layers).
enum class ChipAnchor : std::uint8_t { Caret, Corner };
ChipAnchor chip_anchor(const platform::DesktopRoutes& routes);

// The corner place: the bottom-right of the monitor's work area, 24 logical pixels in from both edges,
// the pill hugging the right.
ChipPlace chip_corner_place(const Monitor& monitor);

// The payload of the event "chip": state, text (null when none), align.
core::OrderedJson chip_message(std::string_view state, const std::optional<std::string>& text, std::string_view align);

// The process's indicator: its events go to `pages` (held weakly: the shell's windows may go first), its
// window is moved through `windows`. Any thread; the lock guards only the remembered alignment.
class Chip final : public Indicator {
public:
    Chip(std::weak_ptr<WindowPages> pages, std::shared_ptr<SideWindows> windows, RunLater later);

    void place_chip(const std::optional<output::CaretPoint>& caret, ChipState state,
                    const std::optional<std::string>& text) override {
        place(caret, chip_state_name(state), text);
    }
    void set_chip_state(ChipState state, const std::optional<std::string>& text) override {
        set_state(chip_state_name(state), text);
    }
    void hide_chip() override { hide(); }
    void chip_level(float level) override;

    // Moves the window next to the caret (or the pointer), or to its corner where this desktop's
    // anchor says so (chip_anchor of the process's desktop record), sends it the state and shows it.
    void place(const std::optional<output::CaretPoint>& caret, std::string_view state,
               const std::optional<std::string>& text);
    // Changes what the pill shows in place, with the remembered alignment.
    void set_state(std::string_view state, const std::optional<std::string>& text);
    // Sends "chip-hide"; hides the window 180 ms later unless it was placed again meanwhile.
    void hide();

    std::uint64_t generation() const { return generation_.load(); }

private:
    void show(std::string_view state, const std::optional<std::string>& text, std::string align);

    std::weak_ptr<WindowPages> pages_;
    std::shared_ptr<SideWindows> windows_;
    RunLater later_;
    std::mutex align_mutex_;
    std::string align_ = "left";
    std::atomic<std::uint64_t> generation_{0};
};

}  // namespace tovik::surface
