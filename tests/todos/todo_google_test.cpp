#include "todos/todo_google.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "core/tasks.h"
#include "settings/store.h"
#include "support/test_support.h"
#include "todos/fake_todo_needs.h"
#include "todos/todo_google_fixture.h"

namespace tovik::todos {
namespace {

using core::Json;
using namespace std::chrono_literals;
using test_support::at;

// What a to-do takes into Google: its note and the exact bodies sent.
class TodoGoogleNotes : public test_support::TodoGoogleTest {
protected:
    // The clock stands an hour after the to-do's created time. In Berlin that makes now 10:05 AM
    // and created 9:05 AM, so the expected notes show that the time quoted is the created one.
    TodoGoogleNotes() : TodoGoogleTest("Europe/Berlin", "2026-03-04T09:05:07.250Z") {}
    static Todo todo() {
        Todo t;
        t.id = "t1";
        t.kind = TodoKind::Promise;
        t.title = "Send Veska the deck";
        t.said = "I'll send you the deck by Friday.";
        t.app = "Slack";
        t.person = "Veska";
        t.created = at("2026-03-04T08:05:00Z");
        return t;
    }
};

TEST_F(TodoGoogleNotes, NotesQuoteWhatWasSaid) {
    core::set_time_zone_for_tests("Europe/Berlin");
    auto t = todo();
    EXPECT_EQ(task_note_text(t),
              "You said to Veska in Slack: \u201CI'll send you the deck by Friday.\u201D\n\n"
              "Spotted by Tovik in what you dictated on Mar 4, 2026 at 9:05 AM.");
    // The app is still Slack here, but a reply without a person is introduced by a plain "You
    // asked:", with neither person nor app.
    t.kind = TodoKind::Reply;
    t.person.reset();
    // 13:30 UTC is 2:30 PM in Berlin, which is at UTC+1 in November.
    t.created = at("2026-11-14T13:30:00Z");
    EXPECT_EQ(task_note_text(t),
              "You asked: \u201CI'll send you the deck by Friday.\u201D\n\n"
              "Spotted by Tovik in what you dictated on Nov 14, 2026 at 2:30 PM.");
    // With nothing to quote, the first paragraph and the blank line after it both go, leaving the
    // "Spotted by" line alone.
    t.said.clear();
    EXPECT_EQ(task_note_text(t), "Spotted by Tovik in what you dictated on Nov 14, 2026 at 2:30 PM.");
}

// The exact bodies sent, in two time zones.
TEST_F(TodoGoogleNotes, TaskAndCalendarBodies) {
    // A task's due is the local date written as midnight UTC, while the calendar block is half an
    // hour of local time with its offset. A timed to-do's block ends at the due time: 14:00 UTC in
    // Berlin gives 14:30 to 15:00. An untimed one starts there: 23:30 UTC on Mar 6 gives 00:30 to
    // 01:00 on Mar 7, so the task date moves to Mar 7 too. New York goes the other way, 03:00 UTC
    // on Mar 6 being 22:00 on Mar 5, and its offset changes from -05:00 to -04:00 by Mar 9.
    struct Case {
        std::string zone;
        bool timed;
        const char* due;
        std::string task_due;
        std::string start, end;
        std::string spotted;
    } cases[] = {
        {"Europe/Berlin", true, "2026-03-06T14:00:00Z", "2026-03-06T00:00:00.000Z", "2026-03-06T14:30:00+01:00",
         "2026-03-06T15:00:00+01:00", "Mar 4, 2026 at 9:05 AM"},
        {"Europe/Berlin", false, "2026-03-06T23:30:00Z", "2026-03-07T00:00:00.000Z", "2026-03-07T00:30:00+01:00",
         "2026-03-07T01:00:00+01:00", "Mar 4, 2026 at 9:05 AM"},
        {"America/New_York", true, "2026-03-06T03:00:00Z", "2026-03-05T00:00:00.000Z", "2026-03-05T21:30:00-05:00",
         "2026-03-05T22:00:00-05:00", "Mar 4, 2026 at 3:05 AM"},
        {"America/New_York", false, "2026-03-09T14:00:00Z", "2026-03-09T00:00:00.000Z", "2026-03-09T10:00:00-04:00",
         "2026-03-09T10:30:00-04:00", "Mar 4, 2026 at 3:05 AM"},
        {"Europe/London", true, "2026-03-06T15:00:00Z", "2026-03-06T00:00:00.000Z", "2026-03-06T14:30:00+00:00",
         "2026-03-06T15:00:00+00:00", "Mar 4, 2026 at 8:05 AM"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.zone + " " + c.due);
        core::set_time_zone_for_tests(c.zone);
        auto t = todo();
        t.timed = c.timed;
        t.due = at(c.due);
        // Emptied for each row, so that sent[0] is this row's task and sent[1] its calendar event.
        server_.clear_requests();
        // The line breaks are written as the two characters \n because the note is compared inside
        // the raw JSON body, where they are escaped.
        const std::string note =
            "You said to Veska in Slack: \u201CI'll send you the deck by Friday.\u201D\\n\\n"
            "Spotted by Tovik in what you dictated on " +
            c.spotted + ".";
        auto id = google::add_google_task(task_item(t));
        ASSERT_TRUE(id.has_value()) << id.error().message;
        EXPECT_TRUE(id->starts_with("task-"));
        auto link = google::add_calendar_block(task_item(t));
        ASSERT_TRUE(link.has_value()) << link.error().message;
        EXPECT_EQ(*link, "https://calendar.example/event?eid=1");
        auto sent = server_.requests();
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_EQ(sent[0].method, "POST");
        EXPECT_EQ(sent[0].target, "/tasks/v1/lists/@default/tasks");
        // Compared as text, so the alphabetical key order and the lack of spaces must match as
        // well as the values.
        EXPECT_EQ(sent[0].body,
                  R"({"due":")" + c.task_due + R"(","notes":")" + note + R"(","title":"Send Veska the deck"})");
        EXPECT_EQ(sent[1].target, "/calendar/v3/calendars/primary/events");
        EXPECT_EQ(sent[1].body, R"({"description":")" + note + R"(","end":{"dateTime":")" + c.end +
                                    R"(","timeZone":")" + c.zone +
                                    R"("},"reminders":{"useDefault":true},"start":{"dateTime":")" + c.start +
                                    R"(","timeZone":")" + c.zone + R"("},"summary":"Send Veska the deck"})");
    }
    // Without a due time: no "due" and no calendar block.
    auto t = todo();
    // The zone is still London from the last row, hence 8:05 AM in the note below.
    t.said.clear();
    server_.clear_requests();
    ASSERT_TRUE(google::add_google_task(task_item(t)));
    EXPECT_EQ(
        server_.requests()[0].body,
        R"({"notes":"Spotted by Tovik in what you dictated on Mar 4, 2026 at 8:05 AM.","title":"Send Veska the deck"})");
    // A to-do without a day is turned down before anything is sent, so the server still holds just
    // the task request.
    EXPECT_EQ(google::add_calendar_block(task_item(t)).error(),
              (google::GoogleError{google::GoogleError::Kind::Failed, std::string(google::kNoDayText)}));
    EXPECT_EQ(server_.requests().size(), 1u);
}

// The passes that keep the calendar and the to-dos' Google state fresh. One open to-do is linked to a
// Google task, so each completion pass reads the task states once ("fetch ...").
class TodoGooglePasses : public test_support::TodoGoogleTest {
protected:
    TodoGooglePasses() : TodoGoogleTest("America/New_York") {}
    void SetUp() override {
        TodoGoogleTest::SetUp();
        // Undoes the connection the base fixture made; each test connects when it needs to, which
        // lets it check the disconnected case too.
        google::store_google_tokens(std::nullopt);
        // The passes read these clocks from other threads while the test moves them, which is why
        // now_ and mono_ are atomic.
        core::set_clock_for_tests([this] { return now_.load(); });
        core::set_mono_clock_for_tests([this] { return mono_.load(); });
        server_.calendar_answer =
            Json::parse(R"({"items":[{"summary":"Sync","start":{"dateTime":"2026-03-04T10:00:00Z"}}]})");
        Todo linked = test_support::plain_todo("linked", "2026-03-03T10:00:00Z");
        linked.googleTask = "task-7";
        TodoLock lock;
        lock.stored().items = {linked};
    }
    void connect(core::SystemTime expires_at) { google::store_google_tokens(server_.issue_tokens(expires_at)); }
    // Sets when Google was last read, on the monotonic clock; nullopt stands for never.
    void set_fetched(std::optional<core::MonoTime> when) {
        google::GoogleStateLock s;
        s->last_fetch = when;
    }
    // Takes the needs' mutex, since a pass may be raising the count on its own thread.
    int changed() {
        std::lock_guard lock(needs_->mutex);
        return needs_->changed;
    }
    // Waits up to two seconds for `n` "todos-changed".
    bool wait_changed(int n) {
        for (int i = 0; i < 400 && changed() < n; ++i) std::this_thread::sleep_for(5ms);
        return changed() >= n;
    }
    std::size_t count(std::string_view prefix) {
        std::size_t n = 0;
        for (const auto& call : google_calls()) n += call.starts_with(prefix);
        return n;
    }

    std::shared_ptr<test::FakeTodoNeeds> needs_ = std::make_shared<test::FakeTodoNeeds>();
    std::atomic<core::SystemTime> now_{*core::parse_rfc3339("2026-03-04T09:05:07Z")};
    // Starts well above zero so that a fetch time some minutes in the past can be subtracted from
    // it.
    std::atomic<core::MonoTime> mono_{core::MonoTime(std::chrono::hours(100))};
};

TEST_F(TodoGooglePasses, FocusRefreshIsDueAfterFiveMinutes) {
    EXPECT_FALSE(refresh_google_on_focus(needs_));  // not connected
    connect(now_.load() + 1h);
    // The limit is strict: a fetch exactly 300 s old is still fresh, one of 301 s is not, and no
    // fetch at all is always due.
    struct Case {
        std::optional<std::chrono::seconds> fetched_ago;
        bool due;
    } cases[] = {{std::nullopt, true}, {0s, false}, {300s, false}, {301s, true}};
    for (const auto& c : cases) {
        set_fetched(c.fetched_ago ? std::optional(mono_.load() - *c.fetched_ago) : std::nullopt);
        const int before = changed();
        EXPECT_EQ(refresh_google_on_focus(needs_), c.due);
        // A refresh that isn't due starts no pass, so there is no announcement to wait for.
        if (!c.due) continue;
        ASSERT_TRUE(wait_changed(before + 1));
        google::GoogleStateLock s;
        EXPECT_EQ(s->last_fetch, mono_.load());
    }
    // Two of the four rows were due, and each made one read of the tasks and one of the calendar.
    EXPECT_EQ(count("fetch"), 2u);
    EXPECT_EQ(count("read calendar"), 2u);
    // A failed read leaves the fetch time, so the next focus tries again.
    set_fetched(std::nullopt);
    // The failed pass still announces itself, which takes the count from 2 to 3, but last_fetch
    // stays empty. That is why the refresh after it is due at once, with no five minutes in
    // between.
    server_.refuse_next("/calendar", 500, "{}");
    ASSERT_TRUE(refresh_google_on_focus(needs_));
    ASSERT_TRUE(wait_changed(3));
    EXPECT_TRUE(refresh_google_on_focus(needs_));
    ASSERT_TRUE(wait_changed(4));
}

TEST_F(TodoGooglePasses, FocusRefreshFollowsTheMonotonicClock) {
    connect(now_.load() + 1h);
    set_fetched(mono_.load());
    // Only the monotonic clock may decide. Measured by the wall clock the last fetch would now lie
    // a year in the future, and a refresh could stay away for that long.
    now_ = now_.load() - 24h * 365;  // the clock set back a year
    mono_ = mono_.load() + 300s;
    EXPECT_FALSE(refresh_google_on_focus(needs_));
    mono_ = mono_.load() + 1s;
    EXPECT_TRUE(refresh_google_on_focus(needs_));
    ASSERT_TRUE(wait_changed(1));
    set_fetched(mono_.load());
    // The opposite jump: the wall clock says two years have passed, the monotonic clock says no
    // time at all, so nothing is due.
    now_ = now_.load() + 24h * 730;  // and forward two years
    EXPECT_FALSE(refresh_google_on_focus(needs_));
}

TEST_F(TodoGooglePasses, TheHourlyPassNeedsTheToDoFeature) {
    connect(now_.load() + 1h);
    struct Case {
        bool find_todos, betas;
        std::vector<std::string> off;
        bool reads;
    } cases[] = {
        {true, true, {}, true},         {false, true, {}, false},           {true, false, {}, false},
        {true, true, {"todos"}, false}, {true, true, {"localModel"}, true},
    };
    std::size_t reads = 0;
    for (const auto& c : cases) {
        auto config = settings::current_config();
        config.findTodos = c.find_todos;
        config.betaFeatures = c.betas;
        config.betaOff = c.off;
        settings::store_config(config);
        const int before = changed();
        // Runs on the calling thread, so the counts can be checked straight after it without
        // waiting.
        run_google_pass(needs_);
        // A running total, because the server's requests are not cleared between rows: 1 after the
        // first row, still 1 through the next three, 2 after the last.
        reads += c.reads;
        EXPECT_EQ(count("read calendar"), reads);
        EXPECT_EQ(count("fetch"), reads);
        EXPECT_EQ(changed(), before + (c.reads ? 1 : 0));
    }
    // Not connected: nothing.
    google::store_google_tokens(std::nullopt);
    // The settings of the last row still allow a read, so the missing tokens alone stop this pass.
    run_google_pass(needs_);
    EXPECT_EQ(count("read calendar"), reads);
}

TEST_F(TodoGooglePasses, TheGoogleThreadPassesAtOnceThenEachPeriod) {
    static_assert(kGoogleThreadPeriod == std::chrono::seconds(3'600));
    connect(now_.load() + 24h);
    auto config = settings::current_config();
    config.findTodos = true;
    config.betaFeatures = true;
    settings::store_config(config);
    // The first pass comes at once, not after the hour.
    start_google_thread(needs_);
    EXPECT_EQ(test::threads_named("google", 1), 1);
    ASSERT_TRUE(wait_changed(1));
    // Were this start to take effect, its 10 ms period would soon add passes to the single one
    // expected below.
    start_google_thread(needs_, 10ms);  // a second start does nothing
    // Ends the running thread, so the counts below stand still and the next start is a first start
    // again.
    test::restart_program();
    EXPECT_EQ(count("read calendar"), 1u);
    EXPECT_EQ(count("fetch"), 1u);
    EXPECT_EQ(changed(), 1);
    // Then one each period.
    start_google_thread(needs_, 10ms);
    // One pass is left from the first thread, so reaching 5 takes at least four from the new one.
    ASSERT_TRUE(wait_changed(5));
    test::restart_program();
    EXPECT_GE(count("read calendar"), 5u);
    EXPECT_EQ(test::threads_named("google", 0), 0);
}

TEST(TodoGoogleThreadDeathTest, AThreadThatCantStartEndsTheProgram) {
    // In this style the child runs the test binary afresh instead of carrying on from a fork,
    // which matters when other threads may exist. The failing thread start is switched on inside
    // the death statement, so it affects the child alone.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            core::fail_thread_starts_for_tests(true);
            start_google_thread(std::make_shared<test::FakeTodoNeeds>());
        },
        "google thread: Resource temporarily unavailable");
}

}  // namespace
}  // namespace tovik::todos
