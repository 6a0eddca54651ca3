/*
 * Works out where the indicator goes and drives its window and page. place() picks a spot, moves
 * the window, sends the state with its alignment and shows the window; set_state() later reuses
 * the alignment remembered then. Each placement raises a generation count, which the delayed hide
 * compares to see whether it has been overtaken.
 */
#include "surface/chip.h"

#include <cmath>

namespace tovik::surface {

namespace {
constexpr std::string_view kChip = "chip";
}

std::string_view chip_state_name(ChipState state) {
    switch (state) {
        case ChipState::Listening:
            return "listening";
        case ChipState::Problem:
            return "problem";
        case ChipState::Tidying:
            return "tidying";
        case ChipState::Pasted:
            return "pasted";
        case ChipState::Copied:
            return "copied";
        case ChipState::Cancelled:
            return "cancelled";
    }
    // Reached only by a value outside the enum, as each enumerator returns above.
    return "problem";
}

ChipPlace chip_place(const std::optional<output::CaretPoint>& caret, std::pair<double, double> pointer,
                     const std::optional<Monitor>& monitor) {
    const double s = monitor ? monitor->scale : 1.0;
    const double ax = caret ? caret->x : pointer.first;
    const double ay = caret ? caret->y : pointer.second;
    double x = 0;
    double y = 0;
    if (caret) {
        x = ax + 6 * s;
        // 22 is half the window's height, so the window is centred on the caret's y. At scale 1 a
        // caret at (100, 200) gives (106, 178).
        y = ay - 22 * s;
    } else {
        x = ax + 10 * s;
        // The 9 is the empty space above the pill, (44 - 26) / 2, so the pill itself starts 14
        // logical pixels below the pointer. At scale 1 a pointer at (100, 200) gives (110, 205).
        y = ay + 14 * s - 9 * s;
    }
    std::string align = "left";
    if (monitor) {
        const double right = static_cast<double>(monitor->x) + static_cast<double>(monitor->width);
        // Asks for 200 logical pixels of room, not the window's full 320. On a monitor ending at
        // 1920 with scale 1, a caret at x 1800 gives 1806 + 200 > 1920, so the window flips to
        // 1800 - 6 - 320 = 1474 and ends 6 pixels left of the caret.
        if (x + 200 * s > right) {
            align = "right";
            x = ax - 6 * s - kChipWidth * s;
        }
    }
    return {round_to_i32(x), round_to_i32(y), align};
}

ChipAnchor chip_anchor(const platform::DesktopRoutes& routes) {
    if (routes.session != "wayland") return ChipAnchor::Caret;
    // Only sway's IPC and KWin's script tell where the window in front lies, which puts the caret on the
    // screen.
    const bool caret_on_screen = routes.app_in_front == "sway-ipc" || routes.app_in_front == "kwin-script";
    return routes.overlays == "layer-shell" && caret_on_screen ? ChipAnchor::Caret : ChipAnchor::Corner;
}

ChipPlace chip_corner_place(const Monitor& monitor) {
    const double s = monitor.scale;
    // With a 1920 by 1040 work area at (0, 0) and scale 1 the window goes to (1576, 972).
    const double x = static_cast<double>(monitor.work_x) + monitor.work_width - (kChipWidth + 24) * s;
    const double y = static_cast<double>(monitor.work_y) + monitor.work_height - (kChipHeight + 24) * s;
    return {round_to_i32(x), round_to_i32(y), "right"};
}

core::OrderedJson chip_message(std::string_view state, const std::optional<std::string>& text, std::string_view align) {
    core::OrderedJson message = core::OrderedJson::object();
    message["state"] = std::string(state);
    message["text"] = text ? core::OrderedJson(*text) : core::OrderedJson(nullptr);
    message["align"] = std::string(align);
    return message;
}

Chip::Chip(std::weak_ptr<WindowPages> pages, std::shared_ptr<SideWindows> windows, RunLater later)
    : pages_(std::move(pages)), windows_(std::move(windows)), later_(std::move(later)) {}

void Chip::place(const std::optional<output::CaretPoint>& caret, std::string_view state,
                 const std::optional<std::string>& text) {
    if (!windows_->exists(kChip)) return;
    std::optional<ChipPlace> spot;
    if (chip_anchor(platform::current_desktop_routes()) == ChipAnchor::Corner) {
        // Without a primary monitor the spot stays empty and the caret or pointer rule below is
        // used instead.
        if (const std::optional<Monitor> primary = windows_->primary_monitor()) spot = chip_corner_place(*primary);
    }
    if (!spot) {
        const auto pointer = windows_->cursor_position().value_or(std::pair<double, double>{0, 0});
        const double ax = caret ? caret->x : pointer.first;
        const double ay = caret ? caret->y : pointer.second;
        std::optional<Monitor> monitor = windows_->monitor_at(ax, ay);
        if (!monitor) monitor = windows_->primary_monitor();
        spot = chip_place(caret, pointer, monitor);
    }
    // Raised before the window is moved and shown, so a hide still waiting from earlier finds a
    // different count and leaves the window up.
    generation_.fetch_add(1);
    windows_->move(kChip, spot->x, spot->y);
    show(state, text, spot->align);
    windows_->show(kChip);
    windows_->set_ignore_mouse(kChip, true);
}

void Chip::show(std::string_view state, const std::optional<std::string>& text, std::string align) {
    {
        std::lock_guard lock(align_mutex_);
        align_ = align;
    }
    if (auto pages = pages_.lock())
        pages->emit(kChip, "chip", core::Json::parse(core::json_compact(chip_message(state, text, align))));
}

void Chip::set_state(std::string_view state, const std::optional<std::string>& text) {
    std::string align;
    {
        std::lock_guard lock(align_mutex_);
        align = align_;
    }
    // The generation is not raised here, so changing the state after hide() does not stop the
    // window from going away.
    show(state, text, std::move(align));
}

void Chip::chip_level(float level) {
    // JSON has no form for NaN or infinity, so such a level is sent as null.
    if (auto pages = pages_.lock())
        pages->emit(kChip, "chip-level", std::isfinite(level) ? core::Json(level) : core::Json(nullptr));
}

void Chip::hide() {
    if (auto pages = pages_.lock()) pages->emit(kChip, "chip-hide", nullptr);
    // If this reads 4 and a place() within the 180 ms makes it 5, the timer does nothing.
    const std::uint64_t seen = generation_.load();
    auto windows = windows_;
    // The chip outlives every hide: it is made once and kept for the process's life.
    later_(std::chrono::milliseconds(180), [this, windows, seen] {
        if (generation_.load() == seen) windows->hide(kChip);
    });
}

}  // namespace tovik::surface
