/*
 * Checks the two steps from a page's message to a window shape. read_drawn_box turns JSON into a
 * box in fractional units, and drawn_shape turns that box into whole-pixel rectangles clipped to
 * the window.
 */
#include "shell/page_shape.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tovik::shell {
namespace {

// The result has two levels: an empty outer value means the message was unreadable, an empty inner
// one means the page sent null and draws nothing. A missing radius counts as 0, but a null radius
// is refused, as are repeated keys, numbers too large for a double and messages over the size
// limit.
TEST(PageShape, ReadsTheDrawnBoxOrNothing) {
    struct Case {
        std::string message;
        bool read;
        bool drawn;
        DrawnBox box;
    };
    const Case cases[] = {
        {R"({"x":2,"y":9,"width":103.5,"height":26,"radius":13})", true, true, {2, 9, 103.5, 26, 13}},
        {R"({"x":-4,"y":0.5,"width":0,"height":0})", true, true, {-4, 0.5, 0, 0, 0}},
        {R"({"x":1,"y":2,"width":3,"height":4,"radius":0,"kind":"pill"})", true, true, {1, 2, 3, 4, 0}},
        {"null", true, false, {}},
        {" null ", true, false, {}},
        {"", false, false, {}},
        {"{}", false, false, {}},
        {"[1,2,3,4]", false, false, {}},
        {"\"box\"", false, false, {}},
        {R"({"x":1,"y":2,"width":3})", false, false, {}},
        {R"({"x":"1","y":2,"width":3,"height":4})", false, false, {}},
        {R"({"x":1,"y":2,"width":-3,"height":4})", false, false, {}},
        {R"({"x":1,"y":2,"width":3,"height":-0.5})", false, false, {}},
        {R"({"x":1,"y":2,"width":3,"height":4,"radius":-1})", false, false, {}},
        {R"({"x":1,"y":2,"width":3,"height":4,"radius":null})", false, false, {}},
        {R"({"x":1e400,"y":2,"width":3,"height":4})", false, false, {}},
        {R"({"x":1,"y":2,"width":3,"height":4} x)", false, false, {}},
        {R"({"x":1,"x":2,"y":2,"width":3,"height":4})", false, false, {}},
        {R"({"x":1,"y":2,"width":3,"height":4,"pad":")" + std::string(kDrawnBoxMessageLimit, 'a') + "\"}",
         false,
         false,
         {}},
    };
    for (const auto& c : cases) {
        const auto got = read_drawn_box(c.message);
        ASSERT_EQ(got.has_value(), c.read) << c.message.substr(0, 80);
        // Both early exits are needed, since reading the box below requires both levels to be
        // filled.
        if (!got) continue;
        ASSERT_EQ(got->has_value(), c.drawn) << c.message;
        if (!c.drawn) continue;
        EXPECT_DOUBLE_EQ((*got)->x, c.box.x) << c.message;
        EXPECT_DOUBLE_EQ((*got)->y, c.box.y) << c.message;
        EXPECT_DOUBLE_EQ((*got)->width, c.box.width) << c.message;
        EXPECT_DOUBLE_EQ((*got)->height, c.box.height) << c.message;
        EXPECT_DOUBLE_EQ((*got)->radius, c.box.radius) << c.message;
    }
}

TEST(PageShape, CoversTheBoxWithItsCornersCut) {
    struct Case {
        const char* what;
        DrawnBox box;
        int width;
        int height;
        std::vector<ShapeRect> want;
    };
    // Edges are rounded, not sizes: 9.6 becomes 10 and 9.6 + 30.2 = 39.8 becomes 40, giving width
    // 30. With radius 4 the top row is inset by 4 - sqrt(16 - 3.5 * 3.5), about 2.06, so it starts
    // at 2. Neighbouring rows with equal insets merge into one rectangle. The 1e300 box needs
    // clamping before conversion, because an out-of-range double to int is undefined.
    const Case cases[] = {
        {"a plain box", {10, 5, 30, 4, 0}, 320, 44, {{10, 5, 30, 4}}},
        {"edges to the nearest pixel", {9.6, 4.4, 30.2, 3.8, 0}, 320, 44, {{10, 4, 30, 4}}},
        // Radius 4 on a box 8 high: the rows' centres lie 3.5, 2.5, 1.5 and 0.5 into the corner arcs.
        {"rounded corners",
         {0, 0, 20, 8, 4},
         320,
         44,
         {{2, 0, 16, 1}, {1, 1, 18, 1}, {0, 2, 20, 4}, {1, 6, 18, 1}, {2, 7, 16, 1}}},
        {"a radius beyond half the smaller side is half of it",
         {0, 0, 20, 4, 50},
         320,
         44,
         {{1, 0, 18, 1}, {0, 1, 20, 2}, {1, 3, 18, 1}}},
        {"clipped to the window", {-5, -2, 20, 6, 0}, 10, 3, {{0, 0, 10, 3}}},
        {"the right and bottom clipped", {300, 40, 40, 10, 0}, 320, 44, {{300, 40, 20, 4}}},
        {"nothing wide", {5, 5, 0.2, 10, 0}, 320, 44, {}},
        {"nothing high", {5, 5, 10, 0, 0}, 320, 44, {}},
        {"outside the window", {400, 5, 10, 10, 0}, 320, 44, {}},
        {"above the window", {5, -30, 10, 10, 0}, 320, 44, {}},
        {"far beyond any window", {-1e300, -1e300, 2e300, 2e300, 1e300}, 4, 2, {{0, 0, 4, 2}}},
    };
    for (const auto& c : cases) EXPECT_EQ(drawn_shape(c.box, c.width, c.height), c.want) << c.what;
}

}  // namespace
}  // namespace tovik::shell
