// The rectangle the notice page measures and sends with notice_layout.
#pragma once

namespace tovik::surface {

// Page pixels, measured from the top-left corner of the notice window's page.
struct Rect {
    double x = 0;
    double y = 0;
    double w = 0;
    double h = 0;

    bool operator==(const Rect&) const = default;
};

}  // namespace tovik::surface
