/*
 * Checks when a to-do's reminder comes up, what it says, what its buttons do and how repeated
 * passes behave. The selection and wording tests pass the to-dos and the time in directly. The
 * button and pass tests go through the stored list under a fixed clock, with FakeTodoNeeds
 * recording the notices and change announcements. A pass shows at most one reminder and marks that
 * to-do as reminded in the store, which is what lets the next pass move on to another.
 */
#include "todos/reminders.h"

#include <gtest/gtest.h>

#include "dictation/keyboard.h"
#include "settings/store.h"
#include "support/test_support.h"
#include "todos/fake_todo_needs.h"
#include "todos/todo_google_fixture.h"

namespace tovik::todos {
namespace {

using namespace std::chrono_literals;

using test_support::at;

// Times are New York local (EDT, UTC-4) in June 2026.
Todo todo(std::string id, std::optional<const char*> due, bool timed, TodoKind kind = TodoKind::Promise) {
    Todo t;
    t.id = std::move(id);
    t.zibId = "z";
    t.kind = kind;
    t.title = "Send the deck";
    t.said = "I'll send the deck.";
    t.app = "Outlook";
    t.bundleID = "outlook.exe";
    // Without a due text the field stays unset, which is how the "no due" case is made.
    if (due) t.due = at(*due);
    t.timed = timed;
    t.created = at("2026-06-01T10:00:00Z");
    return t;
}

class Reminders : public test_support::TodoGoogleTest {
protected:
    // Gives the zone alone; the button and pass tests set their own clock.
    Reminders() : TodoGoogleTest("America/New_York") {}
    void TearDown() override {
        // The flag lives outside the fixture, so it is lowered here too, in case a test ends while
        // it is still up and would hold back reminders in the next one.
        dictation::recording_flag = false;
        TodoGoogleTest::TearDown();
    }
};

TEST_F(Reminders, WhichTodoIsDue) {
    const char* due_15 = "2026-06-10T19:00:00Z";  // 15:00 local
    struct Case {
        std::string name;
        std::vector<Todo> todos;
        const char* now;
        std::optional<std::string> expected;
    };
    // Each of these three differs from a due to-do by a single flag. They run as one case, and an
    // empty result means each flag was enough to rule its to-do out.
    Todo done = todo("done", due_15, true);
    done.done = at("2026-06-10T12:00:00Z");
    Todo reminded = todo("reminded", due_15, true);
    reminded.reminded = true;
    Todo dismissed = todo("dismissed", due_15, true);
    dismissed.dismissed = true;
    // The window opens 15 minutes before the due time and lasts 12 hours from there, not from the
    // due time. Due at 19:00Z, it opens at 18:45Z sharp and has closed by 06:45Z the next day,
    // while 06:44Z still counts. An untimed to-do ignores its stored hour: it is kept at 10:00
    // local, yet its reminder opens at 09:30 local, 13:30Z.
    const std::vector<Case> cases = {
        {"15 minutes before", {todo("a", due_15, true)}, "2026-06-10T18:45:00Z", "a"},
        {"a second early", {todo("a", due_15, true)}, "2026-06-10T18:44:59Z", std::nullopt},
        {"11 h 59 min late", {todo("a", due_15, true)}, "2026-06-11T06:44:00Z", "a"},
        {"12 h late", {todo("a", due_15, true)}, "2026-06-11T06:45:00Z", std::nullopt},
        {"untimed at 09:30 local", {todo("a", "2026-06-12T14:00:00Z", false)}, "2026-06-12T13:30:00Z", "a"},
        {"untimed before 09:30", {todo("a", "2026-06-12T14:00:00Z", false)}, "2026-06-12T13:29:00Z", std::nullopt},
        {"no due", {todo("a", std::nullopt, false)}, "2026-06-12T13:30:00Z", std::nullopt},
        {"done, reminded, dismissed", {done, reminded, dismissed}, "2026-06-10T19:00:00Z", std::nullopt},
        {"stale reply",
         {todo("r", "2026-06-04T13:59:00Z", true, TodoKind::Reply)},
         "2026-06-09T14:00:00Z",
         std::nullopt},
        {"first stored first", {todo("b", due_15, true), todo("a", due_15, true)}, "2026-06-10T19:00:00Z", "b"},
    };
    for (const auto& c : cases) {
        // One to-do comes back at most, even when several are due. In the last case b wins over a
        // because it is stored first.
        auto due = collect_due_todos(c.todos, at(c.now));
        EXPECT_EQ(due ? std::optional<std::string>(due->id) : std::nullopt, c.expected) << c.name;
    }
}

TEST_F(Reminders, WhenTexts) {
    const auto now = at("2026-06-10T13:00:00Z");  // Wednesday 09:00 local
    struct Case {
        const char* due;
        bool timed;
        const char* text;
    };
    // Days are compared in local time: 04:05Z on the 9th is 12:05 AM, which is yesterday. The
    // weekday name reaches six days ahead, to Tuesday the 16th; at seven days it would repeat
    // today's name, so the 17th is written as a date. An untimed to-do shows no hour, and a date
    // in the next year shows no year.
    const Case cases[] = {
        {"2026-06-10T19:00:00Z", true, "Due today 3:00 PM"},
        {"2026-06-11T14:00:00Z", false, "Due tomorrow"},
        {"2026-06-09T04:05:00Z", true, "Due yesterday 12:05 AM"},
        {"2026-06-12T13:00:00Z", true, "Due friday 9:00 AM"},
        {"2026-06-16T16:00:00Z", true, "Due tuesday 12:00 PM"},
        {"2026-06-17T14:00:00Z", false, "Due jun 17"},
        {"2027-03-05T15:00:00Z", false, "Due mar 5"},
    };
    for (const auto& c : cases) EXPECT_EQ(reminder_when_text(todo("a", c.due, c.timed), now), c.text) << c.due;
}

TEST_F(Reminders, NoticeAndButtons) {
    auto needs = std::make_shared<test::FakeTodoNeeds>();
    Todo promise = todo("a", "2026-06-10T19:00:00Z", true);
    promise.person = "Veska";
    const auto now = at("2026-06-10T18:45:00Z");
    // Built before anything is in the store, so the buttons tested below have to find the to-do
    // there when they are pressed.
    TodoNotice notice = todo_reminder_notice(needs, promise, now);
    EXPECT_EQ(notice.title, "Send the deck");
    EXPECT_EQ(notice.detail,
              "Due today 3:00 PM \u00B7 You said it to Veska in Outlook: \u201CI'll send the deck.\u201D");
    EXPECT_EQ(notice.icon, "checklist");
    EXPECT_EQ(notice.kind, TodoNotice::Kind::Info);
    EXPECT_TRUE(notice.waits);
    // Stops the test here if a button is missing, since the lines below index both.
    ASSERT_EQ(notice.buttons.size(), 2u);
    EXPECT_EQ(notice.buttons[0].label, "Done");
    EXPECT_EQ(notice.buttons[0].key, "\u21B5");
    EXPECT_EQ(notice.buttons[1].label, "Tomorrow");
    EXPECT_FALSE(notice.buttons[1].key);

    // With no person the "to Veska" part goes and the rest of the sentence stays.
    promise.person.reset();
    EXPECT_EQ(todo_reminder_notice(needs, promise, now).detail,
              "Due today 3:00 PM \u00B7 You said it in Outlook: \u201CI'll send the deck.\u201D");
    // A reply to-do gets the due text alone, without the quote.
    EXPECT_EQ(todo_reminder_notice(needs, todo("r", "2026-06-10T19:00:00Z", true, TodoKind::Reply), now).detail,
              "Due today 3:00 PM");

    // "Tomorrow" moves it to 10:00 tomorrow, untimed and unreminded; "Done" ticks it off and its task.
    core::set_clock_for_tests([&] { return now; });
    // Has the same id as the promise the notice was built from, but only this copy carries the
    // Google task. The call for task-9 at the end therefore shows that "Done" works from the
    // stored to-do.
    Todo stored = todo("a", "2026-06-10T19:00:00Z", true);
    stored.reminded = true;
    stored.googleTask = "task-9";
    {
        // The scope ends the lock before the button actions and load_todos use the store.
        TodoLock lock;
        lock.stored().items = {stored};
    }
    notice.buttons[1].action();
    auto snoozed = load_todos()[0];
    // It is 14:45 local on the 10th, so tomorrow at 10:00 is 14:00Z on the 11th.
    EXPECT_EQ(core::format_utc_rfc3339(snoozed.due.value()), "2026-06-11T14:00:00Z");
    EXPECT_FALSE(snoozed.timed || snoozed.reminded);
    EXPECT_EQ(reminder_when_text(snoozed, at("2026-06-11T13:30:00Z")), "Due today");
    notice.buttons[0].action();
    EXPECT_EQ(load_todos()[0].done, now);
    // One announcement for each button pressed.
    EXPECT_EQ(needs->changed, 2);
    EXPECT_EQ(wait_google_calls(1), (std::vector<std::string>{"status task-9 completed"}));
}

TEST_F(Reminders, PassesFollowTheSwitchesAndTheRecording) {
    auto needs = std::make_shared<test::FakeTodoNeeds>();
    core::set_clock_for_tests([] { return at("2026-06-10T19:00:00Z"); });
    {
        TodoLock lock;
        // Both are due at the fixed time, so a pass that returns false below was held back by a
        // switch or the recording.
        lock.stored().items = {todo("a", "2026-06-10T19:00:00Z", true), todo("b", "2026-06-10T19:00:00Z", true)};
    }
    settings::Config config = settings::current_config();
    config.betaFeatures = true;
    config.findTodos = true;
    config.todoReminders = true;
    struct Case {
        std::string name;
        std::function<void(settings::Config&)> change;
    };
    const std::vector<Case> off = {
        {"beta off", [](settings::Config& c) { c.betaFeatures = false; }},
        {"todos beta switched off", [](settings::Config& c) { c.betaOff = {"todos"}; }},
        {"findTodos off", [](settings::Config& c) { c.findTodos = false; }},
        {"todoReminders off", [](settings::Config& c) { c.todoReminders = false; }},
    };
    for (const auto& c : off) {
        // Starts from a fresh copy with everything on, so each case has exactly one thing switched
        // off.
        settings::Config changed = config;
        c.change(changed);
        settings::store_config(changed);
        EXPECT_FALSE(reminders_pass(needs)) << c.name;
    }
    settings::store_config(config);
    dictation::recording_flag = true;
    // A pass held back must not use the reminder up: both to-dos are still waiting when the
    // recording ends.
    EXPECT_FALSE(reminders_pass(needs));
    dictation::recording_flag = false;
    // One reminder a pass: two to-dos give two passes that show something, and the third finds
    // nothing left.
    EXPECT_TRUE(reminders_pass(needs));
    EXPECT_TRUE(reminders_pass(needs));
    EXPECT_FALSE(reminders_pass(needs));
    ASSERT_EQ(needs->notices.size(), 2u);
    auto todos = load_todos();
    EXPECT_TRUE(todos[0].reminded && todos[1].reminded);
    EXPECT_EQ(needs->changed, 0);  // marking reminded announces nothing
}

TEST_F(Reminders, ThreadStopsPromptly) {
    auto needs = std::make_shared<test::FakeTodoNeeds>();
    // Taken before the thread starts, so the limit covers both start and stop. The thread's pause
    // is an hour, and leaving the inner scope has to end it without waiting that out.
    const auto started = std::chrono::steady_clock::now();
    { RemindersThread thread(needs, 1h); }
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

}  // namespace
}  // namespace tovik::todos
