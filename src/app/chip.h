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

#include "app/app.h"
#include "app/side_window.h"
#include "output/focus_inspection.h"

namespace tovik::app {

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

// The payload of the event "chip": state, text (null when none), align.
core::OrderedJson chip_message(std::string_view state, const std::optional<std::string>& text, std::string_view align);

// The process's indicator. Any thread; the lock guards only the remembered alignment.
class Chip {
public:
    Chip(AppHandle app, std::shared_ptr<SideWindows> windows, RunLater later);

    // Moves the window next to the caret (or the pointer), sends it the state and shows it.
    void place(const std::optional<output::CaretPoint>& caret, std::string_view state,
               const std::optional<std::string>& text);
    // Changes what the pill shows in place, with the remembered alignment.
    void set_state(std::string_view state, const std::optional<std::string>& text);
    // Sends "chip-hide"; hides the window 180 ms later unless it was placed again meanwhile.
    void hide();

    std::uint64_t generation() const { return generation_.load(); }

private:
    void show(std::string_view state, const std::optional<std::string>& text, std::string align);

    std::weak_ptr<App> app_;
    std::shared_ptr<SideWindows> windows_;
    RunLater later_;
    std::mutex align_mutex_;
    std::string align_ = "left";
    std::atomic<std::uint64_t> generation_{0};
};

}  // namespace tovik::app
