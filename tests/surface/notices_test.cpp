/*
 * Checks where a notice card lands on screen, what JSON its page receives, and how a notice lives
 * from show to hide. The placement and JSON tests call free functions with fixed input. The rest
 * drive a Notices object through NoticeRig, whose fakes log page events and window calls, hold
 * background jobs until told to run, and supply a clock moved by hand. A notice is shown, gets an
 * id, is laid out once the page reports its size, and ends by a press, a key, finish() or hide().
 * Calls that carry an id other than the current one must change nothing.
 */
#include "surface/notices.h"

#include <gtest/gtest.h>

#include "core/mono_clock.h"
#include "support/side_windows_fake.h"

namespace tovik::surface {
namespace {

using namespace std::chrono_literals;

// The work area is made equal to the whole monitor. Sizes here are physical pixels, while card
// sizes are unscaled: at scale 1.5 a card 360 wide covers 540 of these pixels.
Monitor work_area(std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h, double scale) {
    Monitor m;
    m.x = m.work_x = x;
    m.y = m.work_y = y;
    m.width = m.work_width = w;
    m.height = m.work_height = h;
    m.scale = scale;
    return m;
}

TEST(NoticeSpot, WorkedPlacements) {
    struct Case {
        const char* name;
        NoticePlacement placement;
        NoticeAnchor anchor;
        Monitor monitor;
        Rect card;
        double card_x, card_y;
        std::int32_t win_x, win_y;
        std::uint32_t win_w, win_h;
    };
    // At the cursor the card starts 12 left of the anchor and 18 below it, so anchor 500, 300
    // gives 488, 318. With the anchor at y 1060 the card would end at 1178, past 1080, so it goes
    // above: 1060 - 18 - 100 = 942. The right edge keeps a margin of 16: 1920 - 330 - 16 = 1574
    // replaces 1888.
    const Case cases[] = {
        {"top at scale 1.5",
         NoticePlacement::Top,
         {},
         work_area(0, 0, 2560, 1440, 1.5),
         {0, 0, 360, 80},
         1010,
         15,
         983,
         -12,
         594,
         174},
        {"top lower",
         NoticePlacement::TopLower,
         {},
         work_area(0, 0, 1920, 1080, 1.0),
         {0, 0, 360, 80},
         780,
         40,
         762,
         22,
         396,
         116},
        {"cursor, above the caret",
         NoticePlacement::AtCursor,
         {1000, 1060, 20},
         work_area(0, 0, 1920, 1080, 1.0),
         {0, 0, 330, 100},
         988,
         942,
         970,
         924,
         366,
         136},
        {"cursor near the right edge",
         NoticePlacement::AtCursor,
         {1900, 1060, 20},
         work_area(0, 0, 1920, 1080, 1.0),
         {0, 0, 330, 100},
         1574,
         942,
         1556,
         924,
         366,
         136},
        {"cursor, below the caret",
         NoticePlacement::AtCursor,
         {500, 300, 20},
         work_area(0, 0, 1920, 1080, 1.0),
         {0, 0, 330, 100},
         488,
         318,
         470,
         300,
         366,
         136},
        // Neither fits: more room above, so the card goes to the top margin.
        {"cursor, no room either way",
         NoticePlacement::AtCursor,
         {100, 70, 20},
         work_area(0, 0, 1920, 120, 1.0),
         {0, 0, 330, 100},
         88,
         16,
         70,
         -2,
         366,
         136},
        // Neither fits: more room below, so the card sits on the bottom margin, not above the top.
        {"cursor, no room, more below",
         NoticePlacement::AtCursor,
         {100, 40, 20},
         work_area(0, 0, 1920, 120, 1.0),
         {0, 0, 330, 100},
         88,
         4,
         70,
         -14,
         366,
         136},
        // The work area is narrower than the card: the left margin wins.
        {"narrow work area",
         NoticePlacement::AtCursor,
         {100, 300, 20},
         work_area(0, 0, 300, 1080, 1.0),
         {0, 0, 330, 100},
         16,
         318,
         -2,
         300,
         366,
         136},
    };
    for (const auto& c : cases) {
        const NoticeSpot spot = notice_spot(c.placement, c.anchor, c.monitor, c.card, {});
        EXPECT_DOUBLE_EQ(spot.card.x, c.card_x) << c.name;
        EXPECT_DOUBLE_EQ(spot.card.y, c.card_y) << c.name;
        EXPECT_EQ(spot.x, c.win_x) << c.name;
        EXPECT_EQ(spot.y, c.win_y) << c.name;
        EXPECT_EQ(spot.width, c.win_w) << c.name;
        EXPECT_EQ(spot.height, c.win_h) << c.name;
    }
}

// Button rectangles arrive relative to the page, not to the card, so they are scaled and then
// added to the window's origin.
TEST(NoticeSpot, ButtonRectsBecomeScreenRects) {
    const NoticeSpot spot =
        notice_spot(NoticePlacement::Top, {}, work_area(0, 0, 2560, 1440, 1.5), {18, 18, 360, 80}, {{30, 70, 60, 24}});
    ASSERT_EQ(spot.buttons.size(), 1u);
    // The window starts at 1010 - 27 = 983 and 15 - 27 = -12. Page position 30, 70 scales to 45,
    // 105, which puts the button at 1028, 93 with size 90x36.
    EXPECT_EQ(spot.buttons[0], (Rect{1010 - 27 + 45, 15 - 27 + 105, 90, 36}));
}

// Compares the compact text, so a changed key order fails as well as a changed value. No spoken
// text is set at first, so it is built from title and detail as "T. D". Actions are not part of
// the JSON.
TEST(NoticeJson, KeysInOrder) {
    NoticeRequest r;
    r.title = "T";
    r.detail = "D";
    r.icon = "info";
    r.placement = NoticePlacement::TopLower;
    r.kind = NoticeKind::Asks;
    r.buttons.push_back({"Pick", {{"One", "note", nullptr, false}}, "Mics", "↵", nullptr});
    EXPECT_EQ(core::json_compact(notice_json(7, r)),
              R"({"id":7,"kind":"asks","title":"T","detail":"D","icon":"info","buttons":[{"label":"Pick","key":"↵",)"
              R"("listTitle":"Mics","choices":[{"label":"One","note":"note","enabled":false}]}],"waits":false,)"
              R"("guardClicks":false,"from":"top","width":360,"spoken":"T. D"})");
    // The placement decides both "from" and the card width, 360 at the top and 330 at the cursor.
    // An explicit spoken text replaces the one made from title and detail.
    r.placement = NoticePlacement::AtCursor;
    r.spoken = "S";
    const auto j = notice_json(1, r);
    EXPECT_EQ(j["from"], "cursor");
    EXPECT_EQ(j["width"], 330);
    EXPECT_EQ(j["spoken"], "S");
}

// Member order matters: events refers into pages and must come after it, and the clock value
// exists before the constructor installs a clock that reads it. That clock and the recorded
// actions hold a pointer to the rig, so it must stay in place while they can be called.
struct NoticeRig {
    std::shared_ptr<test::RecordingPages> pages = std::make_shared<test::RecordingPages>();
    std::shared_ptr<test::FakeSideWindows> windows = std::make_shared<test::FakeSideWindows>();
    test::HeldJobs held;
    std::vector<std::string>& events = pages->events;
    std::vector<std::string> ran;
    core::MonoTime now = core::MonoTime{} + 1000s;
    std::unique_ptr<Notices> notices;
    // What the notices last told the keyboard hook.
    std::atomic<NoticeKeyMode> key_mode{NoticeKeyMode::Off};

    NoticeRig() {
        // The clock is replaced before Notices is built, so time stands still unless a test moves
        // now.
        core::set_mono_clock_for_tests([this] { return now; });
        windows->primary = work_area(0, 0, 1920, 1080, 1.0);
        notices = std::make_unique<Notices>(pages, windows, held.run_later(),
                                            [this](NoticeKeyMode mode) { key_mode.store(mode); });
    }
    // The test clock points at this rig, so it has to be removed before the rig's members go away.
    ~NoticeRig() { core::set_mono_clock_for_tests(nullptr); }

    // The name is copied into the action, so it may outlive the caller's string. Running the
    // action appends the name to ran, which shows both whether and in what order actions ran.
    NoticeAction record(std::string name) {
        return [this, name] { ran.push_back(name); };
    }
    NoticeRequest two_buttons() {
        NoticeRequest r;
        r.title = "Title";
        r.placement = NoticePlacement::Top;
        r.buttons.push_back({"Open", {}, std::nullopt, "↵", record("open")});
        r.buttons.push_back({"Not now", {}, std::nullopt, "esc", record("esc")});
        return r;
    }
    // The first button has a list and no action of its own, so Enter has to open the list instead
    // of running something. The third entry is disabled and has no action, and Close has an esc
    // hint but nothing to run.
    NoticeRequest with_list() {
        NoticeRequest r;
        r.title = "Mic";
        r.placement = NoticePlacement::AtCursor;
        NoticeRequestButton pick{"Pick a mic", {}, "Microphones", "↵", nullptr};
        pick.choices.push_back({"A", "", record("choice 0"), true});
        pick.choices.push_back({"B", "", record("choice 1"), true});
        pick.choices.push_back({"C", "", nullptr, false});
        r.buttons.push_back(std::move(pick));
        r.buttons.push_back({"Close", {}, std::nullopt, "esc", nullptr});
        return r;
    }
};

// The second show replaces the first, so a late layout for id 1 must not move the window that now
// belongs to id 2.
TEST(Notices, IdsStartAtOneAndOldLayoutsAreIgnored) {
    NoticeRig rig;
    rig.notices->show(rig.two_buttons(), std::nullopt);
    EXPECT_EQ(rig.notices->current_id(), 1u);
    rig.notices->show(rig.two_buttons(), std::nullopt);
    EXPECT_EQ(rig.notices->current_id(), 2u);
    rig.notices->layout(1, {18, 18, 360, 80}, {});
    EXPECT_TRUE(rig.windows->calls.empty());
    rig.notices->layout(2, {18, 18, 360, 80}, {});
    // The window is sized and moved before it is shown, then set to let the mouse through. The
    // card sits at 780, 10, so the window starts at 780 - 18 = 762 and 10 - 18 = -8.
    EXPECT_EQ(rig.windows->calls, (std::vector<std::string>{"resize notice 396x116", "move notice 762,-8",
                                                            "show notice", "ignore notice yes"}));
}

// Without a monitor there is nowhere to put the window, so layout makes no window call. The notice
// stays current all the same, and Enter still runs its first button once the press guard has
// passed.
TEST(Notices, NoMonitorKeepsTheNoticeHiddenButItsKeysWork) {
    NoticeRig rig;
    rig.windows->primary.reset();
    rig.notices->show(rig.two_buttons(), std::nullopt);
    rig.notices->layout(1, {18, 18, 360, 80}, {});
    EXPECT_TRUE(rig.windows->calls.empty());
    rig.now += 400ms;
    rig.notices->key(kNoticeKeyEnter);
    EXPECT_EQ(rig.ran, (std::vector<std::string>{"open"}));
}

// The second notice has a button with an action but no key hint. The mode must drop back to Off
// when it replaces the first, or the hook would go on handling keys that this notice does not use.
TEST(Notices, KeyModeFollowsTheKeyHints) {
    NoticeRig rig;
    rig.notices->show(rig.two_buttons(), std::nullopt);
    EXPECT_EQ(rig.key_mode.load(), NoticeKeyMode::EnterEsc);
    NoticeRequest plain;
    plain.buttons.push_back({"Ok", {}, std::nullopt, std::nullopt, rig.record("ok")});
    rig.notices->show(std::move(plain), std::nullopt);
    EXPECT_EQ(rig.key_mode.load(), NoticeKeyMode::Off);
}

// The guard counts from show(), as no layout happens here. A press at 200 ms is dropped and leaves
// the notice up; the limit itself is open, so the press at exactly 300 ms runs the action, hides
// the notice and turns the key mode off.
TEST(Notices, PressGuardOf300Ms) {
    NoticeRig rig;
    rig.notices->show(rig.two_buttons(), std::nullopt);
    rig.now += 200ms;
    rig.notices->press(1, 0, std::nullopt);
    EXPECT_TRUE(rig.ran.empty());
    EXPECT_EQ(rig.notices->current_id(), 1u);
    rig.now += 100ms;
    rig.notices->press(1, 0, std::nullopt);
    EXPECT_EQ(rig.ran, (std::vector<std::string>{"open"}));
    EXPECT_FALSE(rig.notices->current_id());
    EXPECT_EQ(rig.key_mode.load(), NoticeKeyMode::Off);
    EXPECT_EQ(rig.events.back(), "notice notice-hide null");
}

// Digits count list entries from one, so '2' runs "choice 1". They act even before Enter has
// opened the list: '9' is past its three entries and '3' is disabled, and both hide the notice
// without running anything. Without a list a digit is ignored.
TEST(Notices, Keys) {
    struct Case {
        const char* name;
        bool list;
        std::vector<std::uint32_t> codes;
        std::vector<std::string> ran;
        bool still_shown;
        NoticeKeyMode mode;
    };
    using enum NoticeKeyMode;
    constexpr std::uint32_t kEnter = kNoticeKeyEnter, kEsc = kNoticeKeyEsc;
    const Case cases[] = {
        {"enter presses the first button", false, {kEnter}, {"open"}, false, Off},
        {"esc presses the esc button", false, {kEsc}, {"esc"}, false, Off},
        {"a digit without a list does nothing", false, {'2'}, {}, true, EnterEsc},
        {"another key does nothing", false, {'A'}, {}, true, EnterEsc},
        {"enter opens the list", true, {kEnter}, {}, true, WithDigits},
        {"enter then 2 picks the second entry", true, {kEnter, '2'}, {"choice 1"}, false, Off},
        {"a digit past the list hides", true, {'9'}, {}, false, Off},
        {"a disabled entry hides without running", true, {'3'}, {}, false, Off},
        {"esc on a button without action hides", true, {kEsc}, {}, false, Off},
    };
    for (const auto& c : cases) {
        NoticeRig rig;
        rig.notices->show(c.list ? rig.with_list() : rig.two_buttons(), std::nullopt);
        // Time moves once, before the first code. In the Enter, '2' case the digit is therefore
        // accepted at the same instant as Enter, which shows that opening a list does not start
        // the guard again.
        rig.now += 300ms;
        for (auto code : c.codes) rig.notices->key(code);
        EXPECT_EQ(rig.ran, c.ran) << c.name;
        EXPECT_EQ(rig.notices->current_id().has_value(), c.still_shown) << c.name;
        EXPECT_EQ(rig.key_mode.load(), c.mode) << c.name;
    }
}

// Opening the list is left to the page: the last event asks for it, and no hide event follows.
TEST(Notices, EnterOnAListSendsNoticeList) {
    NoticeRig rig;
    rig.notices->show(rig.with_list(), std::nullopt);
    rig.now += 300ms;
    rig.notices->key(kNoticeKeyEnter);
    EXPECT_EQ(rig.events.back(), "notice notice-list 0");
}

// Esc needs no button that claims it. Here it closes the notice without running the Enter button's
// action, even though the clock has not moved since show().
TEST(Notices, EscWithoutEscButtonHidesAtOnce) {
    NoticeRig rig;
    NoticeRequest r;
    r.buttons.push_back({"Ok", {}, std::nullopt, "↵", rig.record("ok")});
    rig.notices->show(std::move(r), std::nullopt);
    rig.notices->key(kNoticeKeyEsc);  // no 300 ms guard
    EXPECT_FALSE(rig.notices->current_id());
    EXPECT_TRUE(rig.ran.empty());
}

// finish(1) arrives after notice 2 has taken over and must leave it up. finish(2) ends it, and the
// later hide() finds nothing to do, so it sends no second event.
TEST(Notices, FinishAndHide) {
    NoticeRig rig;
    rig.notices->show(rig.two_buttons(), std::nullopt);
    rig.notices->show(rig.two_buttons(), std::nullopt);
    rig.notices->finish(1);
    EXPECT_EQ(rig.notices->current_id(), 2u);
    rig.notices->finish(2);
    EXPECT_FALSE(rig.notices->current_id());
    const auto sent = rig.events.size();
    rig.notices->hide();
    EXPECT_EQ(rig.events.size(), sent);
    // One job in total means that neither replacing a notice nor hiding an absent one queues work.
    // The window itself is hidden when that job runs, not inside finish().
    ASSERT_EQ(rig.held.jobs.size(), 1u);
    rig.held.run_all();
    EXPECT_EQ(rig.windows->calls.back(), "hide notice");
}

// The held job stands for a delayed window hide. When it runs, a newer notice is current, so it
// must not hide the window that notice will use.
TEST(Notices, HideThreadLeavesANewNoticeAlone) {
    NoticeRig rig;
    rig.notices->show(rig.two_buttons(), std::nullopt);
    rig.notices->hide();
    rig.notices->show(rig.two_buttons(), std::nullopt);
    rig.held.run_all();
    EXPECT_TRUE(rig.windows->calls.empty());
}

// The clock is moved well past the guard, so that cannot be what blocks the presses. Id 1 is
// stale, and notice 2 has no button at index 0.
TEST(Notices, ReplacedActionNeverRuns) {
    NoticeRig rig;
    rig.notices->show(rig.two_buttons(), std::nullopt);
    NoticeRequest other;
    rig.notices->show(std::move(other), std::nullopt);
    rig.now += 1s;
    rig.notices->press(1, 0, std::nullopt);
    rig.notices->press(2, 0, std::nullopt);
    EXPECT_TRUE(rig.ran.empty());
}

// A page may not be listening yet when the first event goes out. Until layout() answers,
// hover_round() repeats the identical event after one second: nothing at 900 ms, a repeat at 1000
// ms.
TEST(Notices, ANoticeThePageMissedIsSentAgain) {
    NoticeRig rig;
    rig.notices->show(rig.two_buttons(), std::nullopt);
    ASSERT_EQ(rig.events.size(), 1u);
    rig.now += 900ms;
    rig.notices->hover_round();
    EXPECT_EQ(rig.events.size(), 1u);
    rig.now += 100ms;
    rig.notices->hover_round();
    ASSERT_EQ(rig.events.size(), 2u);
    EXPECT_EQ(rig.events[1], rig.events[0]);
    // By now 1.5 s have passed since show() but 0.5 s since the repeat, and that is too soon for
    // another.
    rig.now += 500ms;
    rig.notices->hover_round();
    EXPECT_EQ(rig.events.size(), 2u);
    // Once the page has answered, never again, even when no monitor let it show.
    rig.windows->primary.reset();
    rig.notices->layout(1, {18, 18, 360, 80}, {});
    rig.now += 5s;
    rig.notices->hover_round();
    EXPECT_EQ(rig.events.size(), 2u);
}

// The window takes the mouse while the pointer is over a button and lets clicks through elsewhere,
// even on the card. Hover covers the whole card and is sent on a change: 800, 70 starts it, 1000,
// 50 is still on the card and sends nothing, 10, 10 ends it. The click-through call is repeated
// even when its value stays the same.
TEST(Notices, HoverAndClickThrough) {
    NoticeRig rig;
    rig.notices->show(rig.two_buttons(), std::nullopt);
    rig.notices->hover_round();  // not laid out yet: nothing
    EXPECT_TRUE(rig.windows->calls.empty());
    rig.notices->layout(1, {18, 18, 360, 80}, {{30, 70, 60, 24}});
    rig.windows->calls.clear();
    const std::size_t before = rig.events.size();
    // Card at (780, 10) 360x80; the button at (792, 62) 60x24.
    rig.windows->pointer = {800, 70};
    rig.notices->hover_round();
    rig.windows->pointer = {1000, 50};
    rig.notices->hover_round();
    rig.windows->pointer = {10, 10};
    rig.notices->hover_round();
    EXPECT_EQ(rig.windows->calls,
              (std::vector<std::string>{"ignore notice no", "ignore notice yes", "ignore notice yes"}));
    EXPECT_EQ(std::vector<std::string>(rig.events.begin() + before, rig.events.end()),
              (std::vector<std::string>{"notice notice-hover true", "notice notice-hover false"}));
}

// hover_round() returns whether more rounds are needed, so its caller can stop while nothing
// shows. show() then has to call the waker to start the rounds again; hide() does not call it.
TEST(Notices, TheRoundsRestWhileNoNoticeShows) {
    NoticeRig rig;
    int wakes = 0;
    rig.notices->set_rounds_waker([&wakes] { ++wakes; });
    EXPECT_FALSE(rig.notices->hover_round());
    rig.notices->show(rig.two_buttons(), std::nullopt);
    EXPECT_EQ(wakes, 1);
    EXPECT_TRUE(rig.notices->hover_round());  // not laid out yet: still following
    rig.notices->layout(1, {18, 18, 360, 80}, {});
    EXPECT_TRUE(rig.notices->hover_round());
    rig.notices->hide();
    EXPECT_FALSE(rig.notices->hover_round());
    EXPECT_EQ(wakes, 1);
}

}  // namespace
}  // namespace tovik::surface
