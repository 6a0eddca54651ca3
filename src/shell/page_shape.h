// What a see-through side window's page says it draws (the indicator's pill, the notice's card), read
// from the page's message, and the window shape made of it for screens without a compositing manager.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace tovik::shell {

// The rounded box a page draws in, in CSS pixels of its viewport (a window's logical pixels).
struct DrawnBox {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    double radius = 0;  // of each corner
};

// The longest message read; a longer one is ignored.
inline constexpr std::size_t kDrawnBoxMessageLimit = 1024;

// Reads a page's message: JSON `null` (the page draws nothing: an empty inner optional), or an object
// with the finite numbers "x", "y", "width", "height" and optionally "radius" (0 when absent), none of
// width, height and radius below 0; other keys are ignored, a repeated key is refused. None when the text is neither,
// or longer than kDrawnBoxMessageLimit: the message is ignored.
std::optional<std::optional<DrawnBox>> read_drawn_box(std::string_view message);

// One rectangle of a window shape, in whole logical pixels.
struct ShapeRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const ShapeRect&) const = default;
};

// The pixels of a window of `window_width` × `window_height` that the box covers: its edges rounded to
// the nearest pixel, each corner cut to its radius (at most half the box's smaller side), a pixel in
// when its centre's row is; clipped to the window. Bands of equal rows, top to bottom (X's YX-banded
// order); empty when the box covers no pixel of the window.
std::vector<ShapeRect> drawn_shape(const DrawnBox& box, int window_width, int window_height);

}  // namespace tovik::shell
