/*
 * Checks how the focused window is picked out of the JSON tree that sway sends, and how the binary
 * frames of its IPC are built and read back. The trees are string literals, so no compositor has
 * to run. An empty result covers both a tree with no usable focused window and text that can't be
 * parsed.
 */
#include "platform/sway_tree.h"

#include <gtest/gtest.h>

namespace tovik::platform {
namespace {

// A tree as sway answers GET_TREE, cut to the members read: the root, an output, a workspace, windows.
constexpr std::string_view kTree = R"({"id":1,"type":"root","focused":false,"nodes":[
  {"id":3,"type":"output","name":"HEADLESS-1","focused":false,"rect":{"x":0,"y":0,"width":1280,"height":800},
   "nodes":[{"id":4,"type":"workspace","name":"1","focused":false,"nodes":[
     {"id":5,"type":"con","name":"Notes","app_id":"foot","pid":200,"focused":false,
      "rect":{"x":0,"y":0,"width":640,"height":800},"window_rect":{"x":0,"y":0,"width":640,"height":800}},
     {"id":6,"type":"con","name":"Tovik text target","app_id":"text_target","pid":321,"focused":true,
      "rect":{"x":640,"y":0,"width":640,"height":800},"window_rect":{"x":2,"y":24,"width":636,"height":774}}],
    "floating_nodes":[]}]}]})";

TEST(SwayTree, FocusedWindow) {
    auto w = focused_sway_window(kTree);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->pid, 321);
    EXPECT_EQ(w->app_id, "text_target");
    EXPECT_EQ(w->title, "Tovik text target");
    // The position is the sum of two rectangles, since window_rect is relative to rect: x is 640 +
    // 2 = 642 and y is 0 + 24 = 24. Width and height come from window_rect alone.
    EXPECT_EQ(w->x, 642);
    EXPECT_EQ(w->y, 24);
    EXPECT_EQ(w->width, 636);
    EXPECT_EQ(w->height, 774);
}

TEST(SwayTree, WhatIsNoFocusedWindow) {
    struct Case {
        const char* name;
        std::string_view json;
        bool found;
    };
    // The process id 4294967296 is 2^32, which cut to 32 bits would become 0, so the range has to
    // be checked before the value is narrowed.
    const Case cases[] = {
        {"a workspace has the focus", R"({"type":"root","nodes":[{"type":"workspace","focused":true,"nodes":[]}]})",
         false},
        {"nothing focused", R"({"type":"root","nodes":[{"type":"con","pid":5,"focused":false}]})", false},
        {"a window without a process", R"({"type":"root","nodes":[{"type":"con","focused":true}]})", false},
        {"a process id of the wrong type", R"({"type":"root","nodes":[{"type":"con","pid":"5","focused":true}]})",
         false},
        {"a process id out of range", R"({"nodes":[{"type":"con","pid":4294967296,"focused":true}]})", false},
        {"a floating window", R"({"nodes":[{"type":"workspace","floating_nodes":[{"type":"floating_con","pid":9,
          "focused":true,"window_properties":{"class":"XTerm"}}]}]})",
         true},
        {"children of the wrong type", R"({"type":"root","nodes":{"type":"con"},"floating_nodes":7})", false},
        {"not JSON", "{\"type\":", false},
        {"trailing bytes", R"({"type":"con","pid":3,"focused":true} x)", false},
        {"an array", "[]", false},
        {"empty", "", false},
    };
    for (const auto& c : cases) EXPECT_EQ(focused_sway_window(c.json).has_value(), c.found) << c.name;
    // Index 5 is the floating window, so a row added above it must shift this number. It has no
    // app_id, and its window class takes that place.
    EXPECT_EQ(focused_sway_window(cases[5].json)->app_id, "XTerm");
}

TEST(SwayTree, DeepNestingIsRefused) {
    std::string deep;
    // 200 openings are matched by 200 closings, so a syntax error can't be what makes the result
    // empty.
    for (int i = 0; i < 200; ++i) deep += R"({"nodes":[)";
    for (int i = 0; i < 200; ++i) deep += "]}";
    EXPECT_FALSE(focused_sway_window(deep));
}

TEST(SwayTree, IpcFrameAndHeader) {
    const std::string frame = sway_ipc_frame(kSwayGetTree, "");
    // Six bytes of magic, four of payload length and four of message type.
    ASSERT_EQ(frame.size(), 14u);
    EXPECT_TRUE(frame.starts_with("i3-ipc"));
    auto head = sway_ipc_header(frame);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->length, 0u);
    EXPECT_EQ(head->type, kSwayGetTree);
    const std::string with_payload = sway_ipc_frame(7, "abc");
    // The header is read without its payload; the length counts only the three bytes of "abc".
    EXPECT_EQ(sway_ipc_header(std::string_view(with_payload).substr(0, 14))->length, 3u);
    // Right size with wrong magic, then right magic with only 6 of the 14 bytes.
    EXPECT_FALSE(sway_ipc_header("i3-ipX" + std::string(8, '\0')));
    EXPECT_FALSE(sway_ipc_header("i3-ipc"));
}

}  // namespace
}  // namespace tovik::platform
