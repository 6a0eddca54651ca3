/*
 * Checks which note is chosen after a start, the texts made for it and the notice built from it.
 * choose_startup_note takes the start state, the model's outcome and a set of facts, and gives one
 * note or none; the time is one of the facts, so the tests don't depend on the clock. Release
 * notes are cut down to a headline, which the Updated note carries, and startup_notice_request
 * turns a note into title, detail and buttons. The tests of choice and text work on plain values;
 * those of the request need an app and the fakes.
 */
#include "app/startup_notices.h"

#include <gtest/gtest.h>

#include "app/notice_actions.h"
#include "support/app_support.h"
#include "support/test_support.h"
#include "platform/words.h"

namespace tovik::app {
namespace {

using Kind = StartupNotice::Kind;

// The common ground of the table's cases: each changes just the facts it is about. With now fixed,
// the dates in the table keep the same age on whatever day the tests run.
StartupFacts facts_now() {
    StartupFacts f;
    f.hotkey = "rightAlt";
    f.startup_note = "useful";
    f.now = *core::parse_rfc3339("2026-03-20T12:00:00Z");
    return f;
}

StartupState state_of(StartKind kind) {
    StartupState s;
    s.start_kind = kind;
    return s;
}

TEST(StartupNoteChoice, Table) {
    const std::string hint_alt = "Only listens while you hold Right Alt.";
    struct Case {
        const char* name;
        StartKind kind;
        ModelOutcome outcome;
        std::function<void(StartupFacts&, StartupState&)> adjust;
        std::optional<StartupNotice> want;
    };
    // A microphone that is off comes before a failed model, and it gets through even when the
    // setting is "never". A waiting critical update counts at login and not at a normal start.
    // Ready and Updated are the notes that "never" silences.
    const Case cases[] = {
        {"mic off wins over a failed model", StartKind::Normal, {"Speech model: broken", true}, nullptr,
         StartupNotice{Kind::MicOff, {}, {}}},
        {"failed model", StartKind::Normal, {"Speech model: broken", false}, nullptr,
         StartupNotice{Kind::SetupNeeded, "Speech model: broken", {}}},
        {"important fix at login", StartKind::AtLogin, {}, [](StartupFacts& f, StartupState&) { f.critical_update_waiting = true; },
         StartupNotice{Kind::ImportantFix, {}, {}}},
        {"important fix only at login", StartKind::Normal, {}, [](StartupFacts& f, StartupState&) { f.critical_update_waiting = true; },
         std::nullopt},
        {"never still lets the important ones through", StartKind::AtLogin, {std::nullopt, true},
         [](StartupFacts& f, StartupState&) { f.startup_note = "never"; }, StartupNotice{Kind::MicOff, {}, {}}},
        {"never silences ready", StartKind::AtLogin, {}, [](StartupFacts& f, StartupState&) { f.startup_note = "never"; },
         std::nullopt},
        {"normal start: no note", StartKind::Normal, {}, nullptr, std::nullopt},
        {"after update", StartKind::AfterUpdate, {},
         [](StartupFacts&, StartupState& s) { s.relaunch = Relaunch{"0.2.0", "0.3.0", "- Faster start.\n"}; },
         StartupNotice{Kind::Updated, "0.3.0", "New: Faster start."}},
        {"after update without a record", StartKind::AfterUpdate, {}, nullptr, std::nullopt},
        {"never silences updated", StartKind::AfterUpdate, {},
         [](StartupFacts& f, StartupState& s) {
             // The record is there and would give an Updated note; the setting holds it back.
             f.startup_note = "never";
             s.relaunch = Relaunch{"a", "b", ""};
         },
         std::nullopt},
        {"login: mic changed", StartKind::AtLogin, {},
         [](StartupFacts& f, StartupState&) {
             // 20 logins is past the few-logins rule, so the mic that differs from lastMic is the
             // reason. What changed is said first, then the usual hint.
             f.notes.logins = 20;
             f.notes.lastMic = "Old mic";
             f.mic = "USB mic";
         },
         StartupNotice{Kind::Ready, "Tovik is ready", "Now using USB mic. " + hint_alt}},
        {"login: default mic named", StartKind::AtLogin, {},
         [](StartupFacts& f, StartupState&) { f.notes.lastMic = "Old mic"; },
         StartupNotice{Kind::Ready, "Tovik is ready", "Now using " + std::string(platform::platform_words().default_mic_phrase) + ". " + hint_alt}},
        {"login: key changed", StartKind::AtLogin, {},
         [](StartupFacts& f, StartupState&) {
             // The empty lastMic gives no mic line here, so the changed key stands alone. The hint
             // names the key now in use, not the saved one.
             f.notes.logins = 20;
             f.notes.lastMic = "";
             f.notes.lastHotkey = "rightAlt";
             f.hotkey = "rightCtrl";
         },
         StartupNotice{Kind::Ready, "Tovik is ready",
                       "Your talk key is now Right Ctrl. Only listens while you hold Right Ctrl."}},
        {"login: few logins", StartKind::AtLogin, {}, [](StartupFacts& f, StartupState&) { f.notes.logins = 7; },
         StartupNotice{Kind::Ready, "Tovik is ready", hint_alt}},
        {"login: 8 logins, used yesterday", StartKind::AtLogin, {},
         [](StartupFacts& f, StartupState&) {
             // 8 is the first count past the few-logins rule: the case above still gets a note at
             // 7. The newest zib is one day old, so age gives no reason either.
             f.notes.logins = 8;
             f.newest_zib_date = "2026-03-19T12:00:00Z";
         },
         std::nullopt},
        {"login: 8 logins, always", StartKind::AtLogin, {},
         [](StartupFacts& f, StartupState&) {
             // The same facts as in the case before; the setting "always" alone brings the note.
             f.notes.logins = 8;
             f.startup_note = "always";
             f.newest_zib_date = "2026-03-19T12:00:00Z";
         },
         StartupNotice{Kind::Ready, "Tovik is ready", hint_alt}},
        {"login: history 15 days old", StartKind::AtLogin, {},
         [](StartupFacts& f, StartupState&) {
             // 15 days and one second before now. With 30 logins, the age of the history is the
             // reason left.
             f.notes.logins = 30;
             f.newest_zib_date = "2026-03-05T11:59:59Z";
         },
         StartupNotice{Kind::Ready, "Tovik is ready", hint_alt}},
        {"login: unreadable date is not old", StartKind::AtLogin, {},
         [](StartupFacts& f, StartupState&) {
             // A date that doesn't parse counts as not old, so it brings no note.
             f.notes.logins = 30;
             f.newest_zib_date = "yesterday";
         },
         std::nullopt},
    };
    for (const auto& c : cases) {
        StartupFacts f = facts_now();
        StartupState s = state_of(c.kind);
        // Cases that change nothing hold an empty std::function, which would throw if called.
        if (c.adjust) c.adjust(f, s);
        EXPECT_EQ(choose_startup_note(s, c.outcome, f), c.want) << c.name;
    }
}

TEST(StartupNoteChoice, Headlines) {
    // Longer than the 60 characters a headline keeps. The cut comes before the end dots are
    // dropped: 57 b's and three dots fill the 60, then the dots go and a single one is added.
    const std::string eighty(80, 'a');
    struct Case {
        const char* name;
        std::string notes;
        std::string want;
    };
    // The first bullet that isn't a fix gives the headline, or a fix if there is nothing else; a
    // closed bold lead stands for its whole bullet. Further bullets add ", and more". In the first
    // case the lead "Smarter tidy-up:" loses its colon, and the Fixed bullet is the "more".
    const Case cases[] = {
        {"bold lead and a fix", "## 0.3\n- **Smarter tidy-up:** keeps lists\n- **Fixed** a crash\n", "New: Smarter tidy-up, and more."},
        {"one plain bullet", "- Faster start.", "New: Faster start."},
        {"no bullets", "Just text\n-not a bullet", ""},
        {"only a fix", "- **Fixed** paste in terminals", "New: Fixed."},
        {"only a fix, one item", "  - **Fixed: paste**  \r\n", "New: Fixed: paste."},
        {"eighty characters are cut at 60", "- " + eighty, "New: " + std::string(60, 'a') + "."},
        {"dots after the cut go", "- " + std::string(57, 'b') + "..." + std::string(20, 'c'),
         "New: " + std::string(57, 'b') + "."},
        {"unclosed bold", "- **Open lead", "New: **Open lead."},
        {"a fix then a feature", "- **Fixed** x\n- Dark mode", "New: Dark mode, and more."},
        {"crlf lines", "- One\r\n- Two\r\n", "New: One, and more."},
    };
    for (const auto& c : cases) EXPECT_EQ(update_headline(c.notes), c.want) << c.name;
}

TEST(StartupNoteChoice, LinesKeepTheirOrder) {
    // "-a" has no space after the dash and the last bullet has no text, so both are left out;
    // white space around b and c is trimmed.
    EXPECT_EQ(collect_startup_lines(" - b\n-a\n- c \n- "), (std::vector<std::string>{"b", "c"}));
}

TEST(StartupNoteChoice, LogLines) {
    struct Case {
        StartupNotice note;
        const char* want;
    };
    // The shape follows the kind: named fields for Ready and Updated, one bare text in brackets
    // for SetupNeeded, and the name alone for the kinds without text.
    const Case cases[] = {
        {{Kind::Ready, "Tovik is ready", "Hi"}, R"(startup: note Ready { title: "Tovik is ready", detail: "Hi" })"},
        {{Kind::Updated, "0.3.0", "New: x."}, R"(startup: note Updated { version: "0.3.0", headline: "New: x." })"},
        {{Kind::SetupNeeded, "Speech model: gone", {}}, R"(startup: note SetupNeeded("Speech model: gone"))"},
        {{Kind::StoppedStarting, {}, {}}, "startup: note StoppedStarting"},
        {{Kind::GettingReady, {}, {}}, "startup: note GettingReady"},
    };
    for (const auto& c : cases) EXPECT_EQ(startup_note_log_line(c.note), c.want);
}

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
    // The notes of kind Asks all wait and have at least one button. Of the Info notes GettingReady
    // alone waits, and it has no button; Ready and Updated don't wait.
    const Case cases[] = {
        {{Kind::GettingReady, {}, {}}, NoticeKind::Info, "hourglass", "Getting ready…", "Loading the speech model. A few seconds.", true, {}},
        {{Kind::Ready, "Tovik is ready", "A · B"}, NoticeKind::Info, "info", "Tovik is ready", "A · B", false, {}},
        {{Kind::Updated, "0.3.0", "New: x."}, NoticeKind::Info, "arrow-up", "Updated to 0.3.0", "New: x.", false,
         {{"What's new", std::nullopt}}},
        {{Kind::MicOff, {}, {}}, NoticeKind::Asks, "mic-off", "Tovik can't hear you",
         "Microphone access is off, so your next zib won't work.", true, {{"Open Settings", "↵"}, {"Not now", "esc"}}},
        {{Kind::SetupNeeded, "Speech model: gone", {}}, NoticeKind::Asks, "warning", "Setup needed", "Speech model: gone", true,
         {{"Close", "esc"}}},
        {{Kind::StoppedStarting, {}, {}}, NoticeKind::Asks, "warning", "Tovik couldn't start",
         "It stopped twice while opening. A report helps us fix it.", true, {{"Send report", "↵"}, {"Open Tovik", std::nullopt}}},
        {{Kind::ImportantFix, {}, {}}, NoticeKind::Asks, "arrow-up", "Important fix ready",
         "Open Tovik to install. Takes about 3 s.", true, {{"Open Tovik", "↵"}, {"Not now", "esc"}}},
    };
    for (const auto& c : cases) {
        const NoticeRequest r = startup_notice_request(app, c.note);
        EXPECT_EQ(r.kind, c.kind) << c.title;
        EXPECT_EQ(r.icon, c.icon) << c.title;
        EXPECT_EQ(r.title, c.title);
        EXPECT_EQ(r.detail, c.detail) << c.title;
        EXPECT_EQ(r.waits, c.waits) << c.title;
        // Guarded clicks and the placement are the same for each kind, so they are checked here
        // and not in the table.
        EXPECT_TRUE(r.guard_clicks);
        EXPECT_EQ(r.placement, NoticePlacement::TopLower);
        ASSERT_EQ(r.buttons.size(), c.buttons.size()) << c.title;
        for (std::size_t i = 0; i < r.buttons.size(); ++i) {
            EXPECT_EQ(r.buttons[i].label, c.buttons[i].first);
            EXPECT_EQ(r.buttons[i].key, c.buttons[i].second);
        }
    }
    // The detail keeps its own ending: "A · B" gets no full stop at the end, and "New: x." keeps
    // the one it has.
    EXPECT_EQ(startup_notice_request(app, {Kind::Ready, "Tovik is ready", "A · B"}).spoken, "Tovik is ready. A. B");
    EXPECT_EQ(startup_notice_request(app, {Kind::Updated, "0.3.0", "New: x."}).spoken, "Updated to 0.3.0. New: x.");
}

TEST_F(StartupNoticeRequests, ActionsReachTheirTargets) {
    auto windows = std::make_shared<test::TestWindows>();
    auto app = test::app_with_windows(windows);
    std::vector<std::string> log;
    windows->on_show = [&log] { log.push_back("main"); };
    windows->on_emit = [&log](std::string_view w, std::string_view e, const core::Json& p) {
        log.push_back(std::string(w) + " " + std::string(e) + " " + p.dump());
    };
    // This event goes through app_events and not to a window, so on_emit above doesn't see it and
    // it needs a listener of its own.
    app->app_events->listen("start-anyway", [&log](const core::Json&) { log.push_back("start-anyway"); });
    fakes_.launcher->fail_with = "no browser";

    // Each request is a temporary that lives to the end of its statement, so its action must run
    // within it.
    startup_notice_request(app, {Kind::StoppedStarting, {}, {}}).buttons[0].action();
    startup_notice_request(app, {Kind::StoppedStarting, {}, {}}).buttons[1].action();
    startup_notice_request(app, {Kind::Updated, "0.3.0", ""}).buttons[0].action();
    EXPECT_EQ(log, (std::vector<std::string>{"start-anyway", "main", "start-anyway", "main", "main whats-new \"0.3.0\""}));
    // The launcher records a call even when it fails, so the attempt to open the feedback board
    // can still be seen.
    ASSERT_FALSE(fakes_.launcher->calls().empty());
    EXPECT_NE(fakes_.launcher->calls().front().find(kFeedbackBoardUrl), std::string::npos);
}

TEST_F(StartupNoticeRequests, SettingsButtonsLogAPageThatWontOpen) {
    struct Case {
        NoticeAction action;
        const char* line;
    };
    const Case cases[] = {
        {open_microphone_settings(), "settings: couldn't open microphone (no settings here)"},
        {open_sound_settings(), "settings: couldn't open sound (no settings here)"},
    };
    // This text must come back in brackets after the page's name in the log line.
    fakes_.launcher->fail_with = "no settings here";
    for (const auto& c : cases) {
        c.action();
        EXPECT_NE(read(data() / "tovik.log").find(c.line), std::string::npos) << c.line;
    }
    // One call for each action, in order, although both failed: there is no second try.
    EXPECT_EQ(fakes_.launcher->calls(),
              (std::vector<std::string>{"open_settings_page microphone", "open_settings_page sound"}));
}

}  // namespace
}  // namespace tovik::app
