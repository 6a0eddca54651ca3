/*
 * Checks when a startup note appears, by playing the program's start step by step on clocks the
 * test moves itself. A start is recorded in startup.json, the model outcome and the user's
 * presence arrive in different orders, and the titles sent to the window show what the user would
 * have seen. The background threads are only recorded by name; the tests call their rounds
 * directly. A round of the idle wait answers true when that wait is over, while a round of the
 * quiet wait answers false when it is over.
 */
#include "startup/note_timing.h"

#include <gtest/gtest.h>

#include <functional>

#include "app/startup_needs_app.h"
#include "startup/startup_file.h"
#include "core/files.h"
#include "core/mono_clock.h"
#include "core/time.h"
#include "dictation/keyboard.h"
#include "support/app_support.h"
#include "support/test_support.h"
#include "updater/runtime.h"

namespace tovik::startup {
namespace {

using namespace std::chrono_literals;

// Holds the fake clocks and the two records the tests compare: the names of the threads asked for
// and the titles shown. The hooks set in SetUp point into this object.
class StartupTiming : public test::DataDirTest {
protected:
    void SetUp() override {
        test::DataDirTest::SetUp();
        // Both clocks read the members below, so time stands still until a test moves it.
        core::set_mono_clock_for_tests([this] { return mono; });
        core::set_clock_for_tests([this] { return wall; });
        // The thread's function is dropped and only its name kept. Nothing runs in the background,
        // so a test decides exactly when each round happens.
        set_startup_threads_for_tests([this](std::string name, std::function<void()>) { threads.push_back(name); });
        // The stamp is shared by the whole process; a key left by an earlier test would hold back
        // the notes of this one.
        dictation::last_key_down_ms.store(0);
        // Turns window events into one ordered list: a notice adds its title, a hide adds
        // "(hidden)". The order of entries therefore shows whether a note was replaced or taken
        // down first.
        made.windows->on_emit = [this](std::string_view, std::string_view event, const core::Json& payload) {
            if (event == "notice") shown.push_back(payload["title"].get<std::string>());
            if (event == "notice-hide") shown.push_back("(hidden)");
        };
    }
    void TearDown() override {
        dictation::last_key_down_ms.store(0);
        test::DataDirTest::TearDown();
    }
    // Moves both clocks by the same amount, as real time does; a test that wants them to disagree
    // changes one directly.
    void pass(std::chrono::milliseconds d) {
        mono += d;
        wall += d;
    }
    // Rounds of the "startup" thread, 250 ms apart, until it ends or `limit` rounds passed; answers
    // whether it ended.
    bool idle_rounds(int limit) {
        // Time moves before each round, so the first round already sees 250 ms gone and 240 rounds
        // cover a minute. The limit is an upper bound: the loop stops at the first round that ends
        // the wait.
        for (int i = 0; i < limit; ++i) {
            pass(250ms);
            if (!startup_idle_wait_round(needs)) return true;
        }
        return false;
    }
    // A key-down as the keyboard hook stamps it: on the monotonic clock.
    std::uint64_t key_down_ms() const {
        return static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(mono.time_since_epoch()).count());
    }
    // Reads the file again at each call, so the tests see what was written to disk and not a copy
    // in memory.
    StartupNotes notes() { return read_startup_file(); }

    // Starting well above zero puts the cleared key stamp of 0 far in the past, outside the two
    // quiet seconds.
    core::MonoTime mono = core::MonoTime{} + 5000s;
    core::SystemTime wall = *core::parse_rfc3339("2026-03-20T12:00:00Z");
    test::TestApp made = test::make_test_app();
    // Made from the app in the member above, so it has to be declared after it.
    StartupNeedsHandle needs = app::make_startup_needs(made.app);
    std::vector<std::string> threads;
    std::vector<std::string> shown;
};

// Each start adds one to the attempts, and only a login start adds one to the logins. The third
// start in a row that never finished is reported as stopped.
TEST_F(StartupTiming, CountsStartsAndLogins) {
    struct Case {
        const char* name;
        // Null means that there is no startup.json, as on a first start.
        const char* file;
        StartKind kind;
        bool stopped;
        // The first number is the attempts, the second the logins; the microphone and key stay
        // empty because no model outcome has arrived yet.
        StartupNotes after;
        std::vector<std::string> threads;
    };
    // With attempts at 1 the start makes it 2 and goes on; with 2 it becomes 3 and the answer is
    // true. The value 2.5 is not a whole count, so counting starts again and gives 1.
    const Case cases[] = {
        {"first start", nullptr, StartKind::Normal, false, {1, 0, std::nullopt, std::nullopt}, {}},
        {"first start at login", nullptr, StartKind::AtLogin, false, {1, 1, std::nullopt, std::nullopt}, {"startup"}},
        {"after update counts no login",
         nullptr,
         StartKind::AfterUpdate,
         false,
         {1, 0, std::nullopt, std::nullopt},
         {"startup"}},
        {"one unfinished start", R"({"attempts":1})", StartKind::Normal, false, {2, 0, std::nullopt, std::nullopt}, {}},
        {"two unfinished starts",
         R"({"attempts":2})",
         StartKind::Normal,
         true,
         {3, 0, std::nullopt, std::nullopt},
         {"startup"}},
        {"broken file counts from 0",
         R"({"attempts":2.5})",
         StartKind::Normal,
         false,
         {1, 0, std::nullopt, std::nullopt},
         {}},
    };
    for (const auto& c : cases) {
        // The file of the case before has to go, or its counts would be added to this one's.
        std::filesystem::remove(core::data_dir() / "startup.json");
        if (c.file) write(core::data_dir() / "startup.json", c.file);
        threads.clear();
        shown.clear();
        test::restart_program();
        EXPECT_EQ(start_startup_notes(needs, c.kind, std::nullopt), c.stopped) << c.name;
        EXPECT_EQ(notes(), c.after) << c.name;
        EXPECT_EQ(threads, c.threads) << c.name;
    }
    // The normal start stopped twice showed its note at once.
    EXPECT_EQ(shown, std::vector<std::string>{});
}

TEST_F(StartupTiming, NormalStartStoppedTwiceShowsTheNoteAtOnce) {
    // Two starts that never reached an outcome, so this is the third; its note needs neither an
    // outcome nor a round.
    write(core::data_dir() / "startup.json", R"({"attempts":2})");
    EXPECT_TRUE(start_startup_notes(needs, StartKind::Normal, std::nullopt));
    EXPECT_EQ(shown, (std::vector<std::string>{"Tovik couldn't start"}));
}

// A normal start does not wait for the user: the note, if there is one, is out when
// startup_model_ready returns.
TEST_F(StartupTiming, NormalStartDecidesAtTheOutcome) {
    struct Case {
        const char* name;
        ModelOutcome outcome;
        std::vector<std::string> shown;
    };
    const Case cases[] = {
        {"ready model, allowed mic", {}, {}},
        {"failed model", {"Speech model: gone", false}, {"Setup needed"}},
        {"mic blocked", {std::nullopt, true}, {"Tovik can't hear you"}},
    };
    for (const auto& c : cases) {
        shown.clear();
        // Begins a new start for each case; within one start a second outcome would give no
        // further note.
        test::restart_program();
        start_startup_notes(needs, StartKind::Normal, std::nullopt);
        startup_model_ready(needs, c.outcome);
        EXPECT_EQ(shown, c.shown) << c.name;
        // The start had counted itself as an attempt. Any outcome, even a failed model or a
        // blocked microphone, proves that the program got this far, so the count returns to 0.
        EXPECT_EQ(notes().attempts, 0u) << c.name;
    }
}

TEST_F(StartupTiming, SecondOutcomeGivesNoSecondNote) {
    start_startup_notes(needs, StartKind::Normal, std::nullopt);
    startup_model_ready(needs, {"Speech model: gone", false});
    // Set by hand so that the second outcome has something to clear: it must still reset the count
    // although it shows nothing.
    change_startup_file([](StartupNotes& n) { n.attempts = 5; });
    startup_model_ready(needs, {});
    EXPECT_EQ(shown, (std::vector<std::string>{"Setup needed"}));
    EXPECT_EQ(notes().attempts, 0u);
}

// The outcome comes first and the user later, so the note must wait through a locked session and
// then through an unlocked one with nobody there.
TEST_F(StartupTiming, LoginStartWaitsForTheUser) {
    fakes_.session->is_locked = true;
    start_startup_notes(needs, StartKind::AtLogin, std::nullopt);
    startup_model_ready(needs, {});
    EXPECT_TRUE(shown.empty());
    // Locked for a minute: nothing.
    EXPECT_FALSE(idle_rounds(240));
    EXPECT_TRUE(shown.empty());
    // Unlocked, but no input since the start: still nothing.
    fakes_.session->is_locked = false;
    // Longer than the 70 seconds that will have passed by the end of these rounds, so the last
    // input still lies before the start.
    fakes_.session->idle = 100;
    EXPECT_FALSE(idle_rounds(40));
    EXPECT_TRUE(shown.empty());
    // The user touches the mouse and stays calm for 1.5 s.
    fakes_.session->idle = 0;
    // The first round with input starts the calm time, so the fifth is only 1 s into it. The
    // seventh, within the next two, reaches 1.5 s and shows the note.
    EXPECT_FALSE(idle_rounds(5));
    EXPECT_TRUE(idle_rounds(2));
    EXPECT_EQ(shown, (std::vector<std::string>{"Tovik is ready"}));
    // Once set, later decisions in this start need not wait for the user again.
    EXPECT_TRUE(startup_state_for_tests()->user_here);
    // The login's mic and talk key are remembered.
    EXPECT_EQ(notes().lastMic, "");
    // An empty microphone name stands for the default one, which the next login start compares
    // with.
    EXPECT_EQ(notes().lastHotkey, "rightAlt");
}

// Until the user's first input since the start a round changes nothing: the thread sleeps until input
// instead of looking every 250 ms; from the first input on it looks again on its timer.
TEST_F(StartupTiming, TheRoundsWaitForTheFirstInputOnly) {
    EXPECT_FALSE(startup_waits_for_input());  // no start yet
    fakes_.session->idle = 100;
    start_startup_notes(needs, StartKind::AtLogin, std::nullopt);
    EXPECT_TRUE(startup_waits_for_input());
    EXPECT_FALSE(idle_rounds(4));
    EXPECT_TRUE(startup_waits_for_input());
    fakes_.session->idle = 0;
    // One round is enough to notice the input and leave the sleep, but the calm time has only
    // begun, so the wait itself goes on.
    EXPECT_FALSE(idle_rounds(1));
    EXPECT_FALSE(startup_waits_for_input());
}

TEST_F(StartupTiming, TypingHoldsTheNoteUntilTwoQuietSeconds) {
    start_startup_notes(needs, StartKind::AtLogin, std::nullopt);
    startup_model_ready(needs, {});
    pass(3s);
    fakes_.session->idle = 0;
    EXPECT_FALSE(idle_rounds(6));  // idle_since set, 1.5 s passed, keys below
    // Typing: a key every round.
    for (int i = 0; i < 8; ++i) {
        // Stamped before the round moves time, so each round finds a key 250 ms old. Eight rounds
        // outlast the 1.5 s of calm, which leaves the typing as the only thing holding the note.
        dictation::last_key_down_ms.store(key_down_ms());
        EXPECT_FALSE(idle_rounds(1));
    }
    EXPECT_TRUE(shown.empty());
    // The last key: the two seconds count from here, seven rounds making 1.75 s and the eighth 2
    // s.
    dictation::last_key_down_ms.store(key_down_ms());
    EXPECT_FALSE(idle_rounds(7));  // 1.75 s after the last key
    EXPECT_TRUE(idle_rounds(1));   // 2 s
    EXPECT_EQ(shown, (std::vector<std::string>{"Tovik is ready"}));
}

TEST_F(StartupTiming, TheTypingHoldIgnoresTheWallClock) {
    start_startup_notes(needs, StartKind::AtLogin, std::nullopt);
    startup_model_ready(needs, {});
    pass(3s);
    fakes_.session->idle = 0;
    EXPECT_FALSE(idle_rounds(6));
    dictation::last_key_down_ms.store(key_down_ms());
    // Only the wall clock moves. The key stamp is on the monotonic clock, so the hold must still
    // end after the same eight rounds.
    wall -= std::chrono::hours(24 * 365);  // the clock set back a year right after the key
    EXPECT_FALSE(idle_rounds(7));          // 1.75 s after the last key
    EXPECT_TRUE(idle_rounds(1));           // 2 s
    EXPECT_EQ(shown, (std::vector<std::string>{"Tovik is ready"}));
}

// No outcome has arrived when the user is there, so the wait ends with the "Getting ready…" note
// instead of a decision.
TEST_F(StartupTiming, GettingReadyThenTheTalkKey) {
    start_startup_notes(needs, StartKind::AtLogin, std::nullopt);
    pass(3s);
    fakes_.session->idle = 0;
    EXPECT_TRUE(idle_rounds(10));
    EXPECT_EQ(shown, (std::vector<std::string>{"Getting ready…"}));
    // Using the talk key shows that the user has already begun, so the note is taken down at once.
    startup_note_on_zib(needs);
    EXPECT_EQ(shown, (std::vector<std::string>{"Getting ready…", "(hidden)"}));
    // The model becomes ready: no Ready note follows.
    startup_model_ready(needs, {});
    EXPECT_EQ(shown.size(), 2u);
}

// The talk key cancels only the friendly Ready note; a blocked microphone must still be reported,
// since dictation cannot hear anything.
TEST_F(StartupTiming, GettingReadyThenMicOffStillAppears) {
    start_startup_notes(needs, StartKind::AtLogin, std::nullopt);
    pass(3s);
    EXPECT_TRUE(idle_rounds(10));
    startup_note_on_zib(needs);
    startup_model_ready(needs, {std::nullopt, true});
    EXPECT_EQ(shown, (std::vector<std::string>{"Getting ready…", "(hidden)", "Tovik can't hear you"}));
}

TEST_F(StartupTiming, GettingReadyReplacedByTheDecision) {
    start_startup_notes(needs, StartKind::AtLogin, std::nullopt);
    pass(3s);
    EXPECT_TRUE(idle_rounds(10));
    startup_model_ready(needs, {});  // the user is here: decided at once
    // There is no "(hidden)" between the two: the new note takes the place of the old one
    // directly.
    EXPECT_EQ(shown, (std::vector<std::string>{"Getting ready…", "Tovik is ready"}));
}

TEST_F(StartupTiming, BusyUserDropsLightNotesAndDefersTheOthers) {
    // A Ready note during a presentation is dropped for good.
    start_startup_notes(needs, StartKind::AtLogin, std::nullopt);
    pass(3s);
    EXPECT_TRUE(idle_rounds(10));  // Getting ready… shows
    fakes_.session->is_busy = true;
    // The outcome finds the user busy: the note on screen is hidden and the Ready note is not kept
    // for later.
    startup_model_ready(needs, {});
    EXPECT_EQ(shown, (std::vector<std::string>{"Getting ready…", "(hidden)"}));
    fakes_.session->is_busy = false;
    // Nothing was kept, so the quiet wait has no work and ends without a note.
    EXPECT_FALSE(startup_quiet_wait_round(needs));
    EXPECT_EQ(shown.size(), 2u);

    // A MicOff note waits, checked every second, and appears when the presentation ends.
    shown.clear();
    threads.clear();
    test::restart_program();
    fakes_.session->is_busy = true;
    start_startup_notes(needs, StartKind::Normal, std::nullopt);
    startup_model_ready(needs, {std::nullopt, true});
    // The request for this thread shows that the note was put off, not dropped. Its rounds are
    // played by hand below.
    EXPECT_EQ(threads, (std::vector<std::string>{"startup-quiet"}));
    EXPECT_TRUE(startup_state_for_tests()->waiting_for_quiet);
    // True means keep waiting: the user is still busy, and a round may be repeated without showing
    // anything.
    EXPECT_TRUE(startup_quiet_wait_round(needs));
    EXPECT_TRUE(startup_quiet_wait_round(needs));
    fakes_.session->is_busy = false;
    // This round both shows the note and ends the wait.
    EXPECT_FALSE(startup_quiet_wait_round(needs));
    EXPECT_EQ(shown, (std::vector<std::string>{"Tovik can't hear you"}));
}

// A note that was put off does not depend on its waiting thread alone: starting a zib decides
// again and shows it, and the thread must then find nothing left to show.
TEST_F(StartupTiming, ZibWhileWaitingForQuietDecidesAgain) {
    fakes_.session->is_busy = true;
    start_startup_notes(needs, StartKind::Normal, std::nullopt);
    startup_model_ready(needs, {"Speech model: gone", false});
    EXPECT_TRUE(shown.empty());
    fakes_.session->is_busy = false;
    startup_note_on_zib(needs);
    EXPECT_EQ(shown, (std::vector<std::string>{"Setup needed"}));
    EXPECT_FALSE(startup_quiet_wait_round(needs));  // the wait ends at its next round
}

// An update start waits for the user as a login start does; the outcome alone shows nothing, and
// the note comes after the first input and the calm time.
TEST_F(StartupTiming, UpdatedNoteWhenTheUserComesBack) {
    start_startup_notes(needs, StartKind::AfterUpdate, Relaunch{"0.2.0", "0.3.0", "- Faster start."});
    startup_model_ready(needs, {});
    EXPECT_TRUE(shown.empty());
    fakes_.session->idle = 0;
    pass(2s);
    EXPECT_TRUE(idle_rounds(10));
    EXPECT_EQ(shown, (std::vector<std::string>{"Updated to 0.3.0"}));
}

// These calls may come before any start was recorded; they must then do nothing. The idle round
// answers false here, as there is no wait that could end.
TEST_F(StartupTiming, NothingBeforeTheStart) {
    startup_model_ready(needs, {});
    startup_note_on_zib(needs);
    show_startup_note(needs);
    EXPECT_FALSE(startup_idle_wait_round(needs));
    EXPECT_TRUE(shown.empty());
}

// The updater's flag must fall with the first sign that the login is over, whether the model
// succeeded, failed or was not waited for.
TEST_F(StartupTiming, TheModelOutcomeAndAZibEndTheUpdatersLoginStart) {
    struct Case {
        const char* name;
        std::function<void(const StartupNeedsHandle&)> step;
    };
    const Case cases[] = {
        {"model ready", [](const StartupNeedsHandle& a) { startup_model_ready(a, {}); }},
        {"model failed",
         [](const StartupNeedsHandle& a) {
             startup_model_ready(a, {"Speech model: gone", false});
         }},
        {"a zib starts", [](const StartupNeedsHandle& a) { startup_note_on_zib(a); }},
    };
    for (const auto& c : cases) {
        test::restart_program();
        start_startup_notes(needs, StartKind::AtLogin, std::nullopt);
        // Set after the start, so that only the step under test can be what clears it.
        updater::at_login_flag().store(true);
        c.step(needs);
        EXPECT_FALSE(updater::at_login_flag().load()) << c.name;
    }
}

TEST_F(StartupTiming, ALoginStartRecordsItsMicWhenTheModelSettles) {
    // Nine logins before this one, so the few-logins reason is past, and the key is unchanged:
    // only the microphone differs.
    write(core::data_dir() / "startup.json",
          R"({"attempts":0,"logins":9,"lastMic":"Old mic","lastHotkey":"rightAlt"})");
    std::vector<std::string> details;
    // Replaces the fixture's hook, so details are collected here and the list of titles stays
    // empty.
    made.windows->on_emit = [&](std::string_view, std::string_view event, const core::Json& payload) {
        if (event == "notice") details.push_back(payload["detail"].get<std::string>());
    };
    start_startup_notes(needs, StartKind::AtLogin, std::nullopt);
    startup_model_ready(needs, {});
    // Recorded at once, though nobody is at the computer yet.
    EXPECT_EQ(notes().lastMic, "");
    EXPECT_EQ(notes().lastHotkey, "rightAlt");
    // The note decided later still compares with the previous login start.
    fakes_.session->idle = 0;
    pass(2s);
    EXPECT_TRUE(idle_rounds(10));
    ASSERT_EQ(details.size(), 1u);
    // Only the beginning is compared, because the name of the default microphone depends on the
    // platform.
    EXPECT_EQ(details[0].rfind("Now using ", 0), 0u) << details[0];
}

}  // namespace
}  // namespace tovik::startup
