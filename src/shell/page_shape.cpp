/*
 * Reads a page's report of the box it draws and turns such a box into the pixel rectangles of a
 * window shape. The reader rejects numbers that are not finite and negative sizes, so the geometry
 * starts from usable values. The shape is then built row by row, each row narrowed by the corner
 * arcs and clipped to the window, and equal neighbouring rows are joined.
 */
#include "shell/page_shape.h"

#include <algorithm>
#include <cmath>

#include "core/json.h"

namespace tovik::shell {

namespace {

// The finite number at `key`, at least `least`; `absent` when the key is missing. None when it is not
// such a number.
std::optional<double> number_at(const core::Json& object, const char* key, double least,
                                std::optional<double> absent = std::nullopt) {
    auto it = object.find(key);
    if (it == object.end()) return absent;
    if (!it->is_number()) return std::nullopt;
    const double value = it->get<double>();
    if (!std::isfinite(value) || value < least) return std::nullopt;
    return value;
}

// Far beyond any window: edges are held within it before they become whole pixels.
constexpr double kFar = 1 << 20;

// Clamping comes before rounding because the sum of two finite numbers, such as x + width, can
// still be infinite or too large for an int.
int whole(double edge) { return static_cast<int>(std::lround(std::clamp(edge, -kFar, kFar))); }

}  // namespace

std::optional<std::optional<DrawnBox>> read_drawn_box(std::string_view message) {
    if (message.size() > kDrawnBoxMessageLimit) return std::nullopt;
    core::JsonReadOptions options;
    options.refuse_repeated_keys = true;
    auto value = core::json_from_slice(message, options);
    if (!value) return std::nullopt;
    // The typed empty value fills the outer optional; std::nullopt here would mean an unreadable
    // message instead.
    if (value->is_null()) return std::optional<DrawnBox>{};
    if (!value->is_object()) return std::nullopt;
    // Minus infinity as the lower bound lets every finite position through, negative ones
    // included.
    constexpr double kAny = -HUGE_VAL;
    const auto x = number_at(*value, "x", kAny);
    const auto y = number_at(*value, "y", kAny);
    const auto width = number_at(*value, "width", 0);
    const auto height = number_at(*value, "height", 0);
    const auto radius = number_at(*value, "radius", 0, 0.0);
    if (!x || !y || !width || !height || !radius) return std::nullopt;
    return std::optional<DrawnBox>{DrawnBox{*x, *y, *width, *height, *radius}};
}

std::vector<ShapeRect> drawn_shape(const DrawnBox& box, int window_width, int window_height) {
    std::vector<ShapeRect> bands;
    const int left = whole(box.x);
    const int top = whole(box.y);
    // The far edge is rounded, not the width: x 0.4 and width 10.2 give edges 0 and 11, so 11
    // pixels.
    const int right = whole(box.x + box.width);
    const int bottom = whole(box.y + box.height);
    if (right <= left || bottom <= top) return bands;
    const double w = right - left;
    const double h = bottom - top;
    const double radius = std::clamp(box.radius, 0.0, std::min(w, h) / 2);
    // Only rows inside the window are visited, but centre is still measured from the unclipped
    // top, so a box partly outside keeps its true arc.
    const int first = std::max(top, 0);
    const int last = std::min(bottom, window_height);
    for (int row = first; row < last; ++row) {
        // How far this row's centre lies inside a corner's arc, upwards or downwards.
        const double centre = row - top + 0.5;
        double into = 0;
        if (centre < radius) into = radius - centre;
        if (centre > h - radius) into = centre - (h - radius);
        // For a 10 × 10 box of radius 5, row 0 has into 4.5 and inset 5 - sqrt(4.75), about 2.8,
        // rounded to 3: pixels 3 to 6 remain. The root's argument stays positive, as a row centre
        // is at least half a pixel inside the box.
        const int inset =
            into > 0 ? static_cast<int>(std::lround(radius - std::sqrt(radius * radius - into * into))) : 0;
        const int from = std::max(left + inset, 0);
        const int to = std::min(right - inset, window_width);
        if (to <= from) continue;
        if (!bands.empty()) {
            ShapeRect& last_band = bands.back();
            // In that same box rows 1 and 2 both have inset 1, so they become one band of height
            // 2.
            if (last_band.x == from && last_band.width == to - from && last_band.y + last_band.height == row) {
                ++last_band.height;
                continue;
            }
        }
        bands.push_back({from, row, to - from, 1});
    }
    return bands;
}

}  // namespace tovik::shell
