/*
 * Checks where the chip goes and what its page is told, first through free functions that answer a
 * place, an anchor or a message, then through a Chip wired to fakes. In the second part a call on
 * the chip ends up in two separate lists, window operations and page events, and a delayed job is
 * held until the test runs it. Each of those tests builds its own rig, so no generation or
 * remembered alignment passes between them.
 */
#include "surface/chip.h"

#include <gtest/gtest.h>

#include <cmath>

#include "support/side_windows_fake.h"

namespace tovik::surface {
namespace {

// The work area is the whole monitor here; a test that wants a smaller one changes it afterwards.
Monitor monitor_at_origin(std::uint32_t width, std::uint32_t height, double scale) {
    Monitor m;
    m.width = width;
    m.height = height;
    m.work_width = width;
    m.work_height = height;
    m.scale = scale;
    return m;
}

TEST(ChipPlace, WorkedPlacements) {
    struct Case {
        const char* name;
        std::optional<output::CaretPoint> caret;
        std::pair<double, double> pointer;
        std::optional<Monitor> monitor;
        ChipPlace want;
    };
    const Monitor m1 = monitor_at_origin(1920, 1080, 1.0);
    const Monitor m2 = monitor_at_origin(2560, 1440, 1.5);
    // At scale 1 the chip goes 6 right of the caret and 22 up: 500 + 6 = 506, 300 - 22 = 278.
    // Scale 1.5 stretches these offsets to 9 and 33: 1000 + 9 = 1009, 500 - 33 = 467. From the
    // pointer it goes 10 right and 5 down: 100 + 10 = 110, 200 + 5 = 205.
    const Case cases[] = {
        {"caret in the middle", output::CaretPoint{500, 300, 20}, {0, 0}, m1, {506, 278, "left"}},
        // 100 pixels from the right edge: right-aligned, the window's right edge 6 left of the caret.
        {"caret near the right edge", output::CaretPoint{1820, 300, 20}, {0, 0}, m1, {1820 - 6 - 320, 278, "right"}},
        // x + 6 + 200 lands exactly on the edge: stays left.
        {"caret exactly at the limit", output::CaretPoint{1714, 300, 20}, {0, 0}, m1, {1720, 278, "left"}},
        {"no caret, no monitor", std::nullopt, {100, 200}, std::nullopt, {110, 205, "left"}},
        {"no caret, pointer at the right", std::nullopt, {1900, 200}, m1, {1900 - 6 - 320, 205, "right"}},
        {"caret at scale 1.5", output::CaretPoint{1000, 500, 20}, {0, 0}, m2, {1009, 467, "left"}},
        {"no monitor never right-aligns", std::nullopt, {5000, 10}, std::nullopt, {5010, 15, "left"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(chip_place(c.caret, c.pointer, c.monitor), c.want) << c.name;
    }
}

platform::DesktopRoutes routes_of(std::string session, std::string overlays, std::string app_in_front) {
    platform::DesktopRoutes r;
    r.session = std::move(session);
    r.overlays = std::move(overlays);
    r.app_in_front = std::move(app_in_front);
    return r;
}

TEST(ChipAnchor, CornerWhereTheCaretCantBePutOnTheScreen) {
    struct Case {
        const char* name;
        platform::DesktopRoutes routes;
        ChipAnchor want;
    };
    // In the Wayland cases, Caret takes both layer-shell overlays and a source of the window's
    // place (sway-ipc or kwin-script); with either one missing the answer is Corner.
    const Case cases[] = {
        {"X11", routes_of("x11", "x11-windows", "ewmh"), ChipAnchor::Caret},
        {"Windows", routes_of("windows", "win32", "win32"), ChipAnchor::Caret},
        {"no record (tests, fakes)", routes_of("", "", ""), ChipAnchor::Caret},
        {"sway: layers and the window's place", routes_of("wayland", "layer-shell", "sway-ipc"), ChipAnchor::Caret},
        {"KDE: layers and KWin's script's window place", routes_of("wayland", "layer-shell", "kwin-script"),
         ChipAnchor::Caret},
        // A window-relative caret with no window origin would put the chip anywhere.
        {"a wlroots desktop: layers, no window's place", routes_of("wayland", "layer-shell", "foreign-toplevel"),
         ChipAnchor::Corner},
        {"GNOME: no layers, AT-SPI alone", routes_of("wayland", "plain-windows", "at-spi"), ChipAnchor::Corner},
        {"no layers even with the window's place", routes_of("wayland", "plain-windows", "sway-ipc"),
         ChipAnchor::Corner},
    };
    for (const auto& c : cases) EXPECT_EQ(chip_anchor(c.routes), c.want) << c.name;
}

TEST(ChipAnchor, CornerPlaceIsInsideTheWorkArea) {
    Monitor m = monitor_at_origin(1920, 1080, 1.0);
    // The top 32 pixels are outside the work area. The place is 344 in from its right edge and 68
    // up from its bottom: 1920 - 344 = 1576, 32 + 1048 - 68 = 1012.
    m.work_y = 32;
    m.work_height = 1048;
    EXPECT_EQ(chip_corner_place(m), (ChipPlace{1920 - 344, 32 + 1048 - 68, "right"}));
    Monitor second = monitor_at_origin(2560, 1440, 1.5);
    // This monitor's origin is added to the place, and the insets grow with the scale: 344 * 1.5 =
    // 516 and 68 * 1.5 = 102, which gives 3964 and 1338.
    second.x = second.work_x = 1920;
    EXPECT_EQ(chip_corner_place(second), (ChipPlace{1920 + 2560 - 516, 1440 - 102, "right"}));
}

TEST(ChipPlace, MessageKeepsItsOrder) {
    // RecordingPages sorts the keys, so the order sent can only be checked here. An absent text is
    // sent as null, not left out.
    EXPECT_EQ(core::json_compact(chip_message("problem", std::nullopt, "left")),
              R"({"state":"problem","text":null,"align":"left"})");
    EXPECT_EQ(core::json_compact(chip_message("problem", "<b>", "right")),
              R"({"state":"problem","text":"<b>","align":"right"})");
}

// The held jobs capture the address of `held`, and `events` refers into `pages`, so a rig has to
// stay where it was built. `chip` is declared last because it is built from the members above it.
// `at` stays empty, which leaves `primary` as the monitor.
struct ChipRig {
    std::shared_ptr<test::RecordingPages> pages = std::make_shared<test::RecordingPages>();
    std::shared_ptr<test::FakeSideWindows> windows = std::make_shared<test::FakeSideWindows>();
    test::HeldJobs held;
    std::vector<std::string>& events = pages->events;
    Chip chip{pages, windows, held.run_later()};
    ChipRig() { windows->primary = monitor_at_origin(1920, 1080, 1.0); }
};

TEST(Chip, PlaceMovesSendsShowsAndIgnoresTheMouse) {
    ChipRig rig;
    rig.windows->pointer = {100, 200};
    rig.chip.place(std::nullopt, "listening", std::nullopt);
    // The list is compared whole, so the order counts: the window is moved before it is shown. The
    // event is kept in another list, so its order against these calls is not checked.
    EXPECT_EQ(rig.windows->calls, (std::vector<std::string>{"move chip 110,205", "show chip", "ignore chip yes"}));
    ASSERT_EQ(rig.events.size(), 1u);
    EXPECT_NE(rig.events[0].find("\"align\":\"left\""), std::string::npos);
    EXPECT_EQ(rig.chip.generation(), 1u);
}

TEST(Chip, OnADesktopWithoutTheWindowsPlaceItKeepsToTheCorner) {
    ChipRig rig;
    platform::set_desktop_routes(routes_of("wayland", "plain-windows", "at-spi"));
    rig.chip.place(output::CaretPoint{500, 300, 20}, "listening", std::nullopt);
    // Without a monitor it falls back to the caret.
    rig.windows->primary.reset();
    rig.chip.place(output::CaretPoint{500, 300, 20}, "listening", std::nullopt);
    // Put back before the checks, because a failing ASSERT returns from the test at once and would
    // skip it.
    platform::set_desktop_routes({});
    EXPECT_EQ(rig.windows->calls, (std::vector<std::string>{"move chip 1576,1012", "show chip", "ignore chip yes",
                                                            "move chip 506,278", "show chip", "ignore chip yes"}));
    ASSERT_EQ(rig.events.size(), 2u);
    EXPECT_NE(rig.events[0].find("\"align\":\"right\""), std::string::npos);
}

TEST(Chip, MissingWindowDoesNothing) {
    ChipRig rig;
    rig.windows->windows_exist = false;
    rig.chip.place(std::nullopt, "listening", std::nullopt);
    EXPECT_TRUE(rig.windows->calls.empty());
    EXPECT_TRUE(rig.events.empty());
    EXPECT_EQ(rig.chip.generation(), 0u);
}

TEST(Chip, PointerErrorUsesTheOrigin) {
    ChipRig rig;
    // cursor_position now fails, and the place is counted from 0,0: 0 + 10 and 0 + 5.
    rig.windows->pointer.reset();
    rig.chip.place(std::nullopt, "listening", std::nullopt);
    EXPECT_EQ(rig.windows->calls.front(), "move chip 10,5");
}

TEST(Chip, SetStateKeepsTheRememberedAlignment) {
    ChipRig rig;
    // 1900 + 6 + 200 passes the edge at 1920, so the chip is right-aligned. set_state is given no
    // position and has to send the alignment remembered from here.
    rig.chip.place(output::CaretPoint{1900, 300, 20}, "listening", std::nullopt);
    rig.chip.set_state("problem", std::nullopt);
    ASSERT_EQ(rig.events.size(), 2u);
    EXPECT_EQ(rig.events[1], R"(chip chip {"align":"right","state":"problem","text":null})");
    EXPECT_EQ(rig.chip.generation(), 1u);
}

// A new placement must keep the chip on screen when an older hide comes due; a change of state
// alone must not. The page gets chip-hide in both cases, as only hiding the window waits in the
// held job.
TEST(Chip, HideIsCancelledByAPlaceButNotByAStateChange) {
    struct Case {
        const char* name;
        bool place_again;
        bool hidden;
    };
    const Case cases[] = {{"placed again", true, false}, {"state only", false, true}};
    for (const auto& c : cases) {
        ChipRig rig;
        rig.chip.place(std::nullopt, "listening", std::nullopt);
        rig.chip.hide();
        ASSERT_EQ(rig.held.jobs.size(), 1u) << c.name;
        EXPECT_EQ(rig.held.jobs[0].first, std::chrono::milliseconds(180)) << c.name;
        if (c.place_again) {
            rig.chip.place(std::nullopt, "listening", std::nullopt);
        } else {
            rig.chip.set_state("tidying", std::nullopt);
        }
        // Drops the calls of the placements, so that the list holds only what the held job does.
        rig.windows->calls.clear();
        rig.held.run_all();
        const bool hidden = !rig.windows->calls.empty() && rig.windows->calls.back() == "hide chip";
        EXPECT_EQ(hidden, c.hidden) << c.name;
        EXPECT_NE(std::find(rig.events.begin(), rig.events.end(), "chip chip-hide null"), rig.events.end()) << c.name;
    }
}

TEST(Chip, TheIndicatorSendsTheStateNamesAndTheLevel) {
    ChipRig rig;
    Indicator& indicator = rig.chip;
    indicator.place_chip(std::nullopt, ChipState::Listening, std::nullopt);
    indicator.set_chip_state(ChipState::Problem, "Can't hear you");
    indicator.chip_level(0.5f);
    // JSON has no NaN, so the page gets null as the level.
    indicator.chip_level(std::nanf(""));
    indicator.hide_chip();
    EXPECT_EQ(rig.events,
              (std::vector<std::string>{R"(chip chip {"align":"left","state":"listening","text":null})",
                                        R"(chip chip {"align":"left","state":"problem","text":"Can't hear you"})",
                                        "chip chip-level 0.5", "chip chip-level null", "chip chip-hide null"}));
    const std::pair<ChipState, const char*> names[] = {
        {ChipState::Listening, "listening"}, {ChipState::Problem, "problem"}, {ChipState::Tidying, "tidying"},
        {ChipState::Pasted, "pasted"},       {ChipState::Copied, "copied"},   {ChipState::Cancelled, "cancelled"},
    };
    for (const auto& [state, name] : names) EXPECT_EQ(chip_state_name(state), name);
}

}  // namespace
}  // namespace tovik::surface
