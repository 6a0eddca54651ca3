/*
 * Checks how a startup note becomes a notice request and what its buttons do when pressed. A table
 * compares the request for each kind of note; the other tests run the actions against fake
 * windows, app events and a launcher told to fail. An action does its work when called, so a test
 * picks a button by its position, runs it and looks at what was recorded.
 */
#include "app/startup_needs_app.h"

#include <gtest/gtest.h>

#include "app/notice_actions.h"
#include "support/app_support.h"
#include "support/test_support.h"

namespace tovik::app {
namespace {

using startup::StartupNotice;
using Kind = StartupNotice::Kind;

class StartupNoticeRequests : public test::DataDirTest {};

TEST_F(StartupNoticeRequests, Table) {
    auto app = test::make_test_app().app;
    struct Case {
        StartupNotice note;
        NoticeKind kind;
        const char* icon;
        const char* title;
        const char* detail;
        bool waits;
        std::vector<std::pair<std::string, std::optional<std::string>>> buttons;
    };
    // The two texts of a note mean different things by kind: Updated takes a version and a
    // headline, SetupNeeded puts its first text into the detail, and kinds such as MicOff leave
    // both empty and get fixed wording. A button's second value is its key, nullopt where it has
    // none.
    const Case cases[] = {
        {{Kind::GettingReady, {}, {}},
         NoticeKind::Info,
         "hourglass",
         "Getting ready…",
         "Loading the speech model. A few seconds.",
         true,
         {}},
        {{Kind::Ready, "Tovik is ready", "A · B"}, NoticeKind::Info, "info", "Tovik is ready", "A · B", false, {}},
        {{Kind::Updated, "0.3.0", "New: x."},
         NoticeKind::Info,
         "arrow-up",
         "Updated to 0.3.0",
         "New: x.",
         false,
         {{"What's new", std::nullopt}}},
        {{Kind::MicOff, {}, {}},
         NoticeKind::Asks,
         "mic-off",
         "Tovik can't hear you",
         "Microphone access is off, so your next zib won't work.",
         true,
         {{"Open Settings", "↵"}, {"Not now", "esc"}}},
        {{Kind::SetupNeeded, "Speech model: gone", {}},
         NoticeKind::Asks,
         "warning",
         "Setup needed",
         "Speech model: gone",
         true,
         {{"Close", "esc"}}},
        {{Kind::StoppedStarting, {}, {}},
         NoticeKind::Asks,
         "warning",
         "Tovik couldn't start",
         "It stopped twice while opening. A report helps us fix it.",
         true,
         {{"Send report", "↵"}, {"Open Tovik", std::nullopt}}},
        {{Kind::ImportantFix, {}, {}},
         NoticeKind::Asks,
         "arrow-up",
         "Important fix ready",
         "Open Tovik to install. Takes about 3 s.",
         true,
         {{"Open Tovik", "↵"}, {"Not now", "esc"}}},
    };
    for (const auto& c : cases) {
        const NoticeRequest r = startup_notice_request(app, c.note);
        EXPECT_EQ(r.kind, c.kind) << c.title;
        EXPECT_EQ(r.icon, c.icon) << c.title;
        EXPECT_EQ(r.title, c.title);
        EXPECT_EQ(r.detail, c.detail) << c.title;
        EXPECT_EQ(r.waits, c.waits) << c.title;
        EXPECT_TRUE(r.guard_clicks);
        EXPECT_EQ(r.placement, NoticePlacement::TopLower);
        // A different count must stop the test here, since the loop would index past the end of
        // the shorter list.
        ASSERT_EQ(r.buttons.size(), c.buttons.size()) << c.title;
        for (std::size_t i = 0; i < r.buttons.size(); ++i) {
            EXPECT_EQ(r.buttons[i].label, c.buttons[i].first);
            EXPECT_EQ(r.buttons[i].key, c.buttons[i].second);
        }
    }
    // The spoken text joins title and detail with a full stop, and a middle dot becomes one too:
    // "A · B" is read as "A. B".
    EXPECT_EQ(startup_notice_request(app, {Kind::Ready, "Tovik is ready", "A · B"}).spoken, "Tovik is ready. A. B");
    EXPECT_EQ(startup_notice_request(app, {Kind::Updated, "0.3.0", "New: x."}).spoken, "Updated to 0.3.0. New: x.");
}

TEST_F(StartupNoticeRequests, ActionsReachTheirTargets) {
    auto windows = std::make_shared<test::TestWindows>();
    auto app = test::app_with_windows(windows);
    // One list takes window shows, window emits and app events, so the order between them can be
    // checked.
    std::vector<std::string> log;
    windows->on_show = [&log] { log.push_back("main"); };
    windows->on_emit = [&log](std::string_view w, std::string_view e, const core::Json& p) {
        // The payload is dumped as JSON, hence the quotes around 0.3.0 in the expected list.
        log.push_back(std::string(w) + " " + std::string(e) + " " + p.dump());
    };
    app->app_events->listen("start-anyway", [&log](const core::Json&) { log.push_back("start-anyway"); });
    // The browser won't open, and the start-anyway event and the window are expected all the same.
    fakes_.launcher->fail_with = "no browser";

    startup_notice_request(app, {Kind::StoppedStarting, {}, {}}).buttons[0].action();
    startup_notice_request(app, {Kind::StoppedStarting, {}, {}}).buttons[1].action();
    startup_notice_request(app, {Kind::Updated, "0.3.0", ""}).buttons[0].action();
    EXPECT_EQ(log,
              (std::vector<std::string>{"start-anyway", "main", "start-anyway", "main", "main whats-new \"0.3.0\""}));
    // front() on the next line needs at least one recorded call.
    ASSERT_FALSE(fakes_.launcher->calls().empty());
    EXPECT_NE(fakes_.launcher->calls().front().find(kFeedbackBoardUrl), std::string::npos);
}

TEST_F(StartupNoticeRequests, SettingsButtonsLogAPageThatWontOpen) {
    struct Case {
        NoticeAction action;
        const char* line;
    };
    // Filling the table just makes the actions; the launcher is called when they run, so fail_with
    // can be set afterwards.
    const Case cases[] = {
        {open_microphone_settings(), "settings: couldn't open microphone (no settings here)"},
        {open_sound_settings(), "settings: couldn't open sound (no settings here)"},
    };
    fakes_.launcher->fail_with = "no settings here";
    for (const auto& c : cases) {
        c.action();
        EXPECT_NE(read(data() / "tovik.log").find(c.line), std::string::npos) << c.line;
    }
    EXPECT_EQ(fakes_.launcher->calls(),
              (std::vector<std::string>{"open_settings_page microphone", "open_settings_page sound"}));
}

}  // namespace
}  // namespace tovik::app
