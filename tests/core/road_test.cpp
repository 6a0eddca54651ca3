/*
 * Checks the text that lists the marks set since the last key-up. The marks are kept between
 * calls, so each part starts with a key-up.
 */
#include "core/road.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace tovik::core {
namespace {

TEST(Road, MarksSinceTheKeyUpInRoadOrder) {
    road_mark(RoadMark::KeyUp);
    // Set before CaptureStopped on purpose: the text must follow the fixed order.
    road_mark(RoadMark::PasteSent);
    road_mark(RoadMark::CaptureStopped);
    road_mark(RoadMark::TargetRead);
    const std::string text = road_marks_text();
    EXPECT_TRUE(std::regex_match(
        text, std::regex(R"(key-up 0\.0, capture stopped \d+\.\d, paste sent \d+\.\d, target read \d+\.\d)")))
        << text;

    // A new key-up forgets the marks of the zib before.
    road_mark(RoadMark::KeyUp);
    road_mark(RoadMark::Decoded);
    EXPECT_TRUE(std::regex_match(road_marks_text(), std::regex(R"(key-up 0\.0, decoded \d+\.\d)")))
        << road_marks_text();
}

}  // namespace
}  // namespace tovik::core
