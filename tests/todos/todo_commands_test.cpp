/*
 * Checks the commands that act on stored to-dos: listing them, ticking and dismissing them,
 * sending them to Google and taking completions back from there. Each test fills the store, runs
 * commands and then compares what they left behind: the stored to-dos, the announcements and
 * notices in FakeTodoNeeds, and the calls that reached the Google test server. Ticks can reach
 * Google after the command has returned, so tests wait for those calls. The fixed clock lets done
 * times be compared exactly.
 */
#include "todos/todo_commands.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "google/client.h"
#include "support/test_support.h"
#include "todos/fake_todo_needs.h"
#include "todos/todo_google_fixture.h"

namespace tovik::todos {
namespace {

using namespace std::chrono_literals;

using test_support::at;
constexpr const char* kNow = "2026-06-10T13:00:00Z";

Todo todo(std::string id, const char* created = "2026-06-09T10:00:00Z") {
    return test_support::plain_todo(std::move(id), created, "Send <the> \"deck\"");
}

class TodoCommands : public test_support::TodoGoogleTest {
protected:
    TodoCommands() : TodoGoogleTest("America/New_York", kNow) {}
    // Replaces the whole list, so the indexes used on load_todos follow the order given here. The
    // lock ends on return, before a command runs.
    void store(std::vector<Todo> todos) {
        TodoLock lock;
        lock.stored().items = std::move(todos);
    }

    // Made anew with the fixture for each test, so the counts start at zero.
    std::shared_ptr<test::FakeTodoNeeds> needs = std::make_shared<test::FakeTodoNeeds>();
};

TEST_F(TodoCommands, ListCarriesMeetings) {
    EXPECT_EQ(todos_list_json().dump(), "[]");
    Todo with_person = todo("a");
    with_person.person = "Ines";
    Todo someone_else = todo("b");
    someone_else.person = "Veska";
    store({with_person, someone_else});
    {
        google::GoogleStateLock s;
        // The to-do names just "Ines", and that is enough to match the attendee "Ines Ortiz".
        // Veska attends nothing, so her to-do gets no meeting. The missing link has to show up as
        // null in the JSON.
        s->events = {{"Weekly", {"Ines Ortiz"}, std::nullopt, at("2026-06-11T15:00:00Z"), false}};
    }
    auto list = todos_list_json();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["meeting"].dump(), R"({"title":"Weekly","start":"2026-06-11T15:00:00Z","link":null})");
    EXPECT_TRUE(list[1]["meeting"].is_null());
    // The start and end of the text are compared because the order of the keys matters here: id
    // comes first and meeting last, after reminded.
    const std::string first = list[0].dump();
    EXPECT_TRUE(first.starts_with(R"({"id":"a","zibId":"z","kind":"promise",)")) << first;
    EXPECT_TRUE(
        first.ends_with(R"("reminded":false,"meeting":{"title":"Weekly","start":"2026-06-11T15:00:00Z","link":null}})"))
        << first;
}

TEST_F(TodoCommands, DoneAndDismiss) {
    Todo linked = todo("linked");
    linked.googleTask = "task-7";
    store({linked, todo("plain")});

    // This to-do has no Google task, so ticking it must add nothing to the calls checked below.
    ASSERT_TRUE(set_todo_done(needs, "plain", true));
    EXPECT_EQ(load_todos()[1].done, at(kNow));
    ASSERT_TRUE(set_todo_done(needs, "linked", true));
    ASSERT_TRUE(set_todo_done(needs, "linked", false));
    EXPECT_FALSE(load_todos()[0].done);
    auto calls = wait_google_calls(2);
    // Sorted because the two calls may arrive in either order.
    std::ranges::sort(calls);
    EXPECT_EQ(calls, (std::vector<std::string>{"status task-7 completed", "status task-7 needsAction"}));

    ASSERT_TRUE(dismiss_todo(needs, "plain"));
    EXPECT_TRUE(load_todos()[1].dismissed);
    // An id that isn't stored is no error.
    ASSERT_TRUE(dismiss_todo(needs, "unknown"));
    // Three ticks and two dismissals. The unknown id is announced like the others.
    EXPECT_EQ(needs->changed, 5);
}

TEST_F(TodoCommands, ARefusedTickIsLoggedAndTheToDoKeepsItsState) {
    Todo linked = todo("linked");
    linked.googleTask = "task-7";
    store({linked});
    // Has to be set before the tick, as it applies to the next matching request.
    server_.refuse_next("/tasks/v1/lists/@default/tasks/task-7", 403, "{}");
    ASSERT_TRUE(set_todo_done(needs, "linked", true));
    EXPECT_EQ(wait_google_calls(1), std::vector<std::string>{"status task-7 completed"});
    const std::string line = "google: couldn't tick the task (" + std::string(google::kSaidNoText) + ")\n";
    // The log file may not exist until something is written, so a missing file reads as empty
    // text.
    const auto log = [&] { return std::filesystem::exists(data() / "tovik.log") ? read(data() / "tovik.log") : ""; };
    // The server can record the call before the log line is written, so this looks again every 5
    // ms, for about two seconds at most.
    for (int i = 0; i < 400 && log().find(line) == std::string::npos; ++i) std::this_thread::sleep_for(5ms);
    EXPECT_NE(log().find(line), std::string::npos) << log();
    EXPECT_EQ(load_todos()[0].done, at(kNow));  // no retry, nothing taken back
    EXPECT_EQ(google_calls().size(), 1u);
}

TEST_F(TodoCommands, SendToGoogle) {
    Todo undated = todo("undated");
    // The recorded calls name the title, so each to-do gets one that tells it apart.
    undated.title = "undated";
    Todo dated = todo("dated");
    dated.title = "dated";
    dated.due = at("2026-06-11T14:00:00Z");
    store({undated, dated});

    EXPECT_EQ(send_todo_to_google(needs, "gone", "tasks", false).error(), "That to-do is gone.");
    // A to-do that can't be found is refused without an announcement, unlike the refusal below.
    EXPECT_EQ(needs->changed, 0);

    // Calendar without a day: rejected, announced, and the notice says why.
    auto no_day = send_todo_to_google(needs, "undated", "calendar", false);
    ASSERT_FALSE(no_day);
    EXPECT_EQ(no_day.error(), "That to-do has no day to put it on.");
    EXPECT_EQ(needs->changed, 1);
    ASSERT_EQ(needs->notices.size(), 1u);
    EXPECT_EQ(needs->notices[0].title, "Google didn't take it");
    EXPECT_EQ(needs->notices[0].detail, "That to-do has no day to put it on.");
    EXPECT_EQ(needs->notices[0].kind, TodoNotice::Kind::Asks);
    ASSERT_EQ(needs->notices[0].buttons.size(), 1u);
    EXPECT_EQ(needs->notices[0].buttons[0].label, "Close");
    EXPECT_EQ(needs->notices[0].buttons[0].key, "esc");

    // Google gives no link: an empty link still counts as sent.
    server_.refuse_next("/calendar", 200, R"({"id":"e"})");
    ASSERT_TRUE(send_todo_to_google(needs, "dated", "calendar", false));
    // Set but empty, which differs from unset: a check on the text instead of on its presence
    // would send the block again.
    EXPECT_EQ(load_todos()[1].calendarLink, "");
    EXPECT_EQ(needs->notices.back().title, "Time blocked in Google Calendar");
    EXPECT_EQ(needs->notices.back().icon, "calendar");
    // Succeeds without a second block; the list of calls below has a single calendar entry.
    ASSERT_TRUE(send_todo_to_google(needs, "dated", "calendar", false));

    ASSERT_TRUE(send_todo_to_google(needs, "dated", "tasks", false));
    EXPECT_EQ(load_todos()[1].googleTask, "task-1");
    EXPECT_EQ(needs->notices.back().title, "Added to Google Tasks");
    EXPECT_EQ(needs->notices.back().icon, "checklist");
    // Noted here so that the next two sends can be shown to change neither count.
    const auto notices = needs->notices.size();
    const auto changed = needs->changed;
    ASSERT_TRUE(send_todo_to_google(needs, "dated", "tasks", false));  // already sent: nothing happens
    // An unknown target is accepted and does nothing.
    ASSERT_TRUE(send_todo_to_google(needs, "dated", "other", false));
    EXPECT_EQ(needs->notices.size(), notices);
    EXPECT_EQ(needs->changed, changed);
    // The day-less block never reached Google.
    EXPECT_EQ(google_calls(), (std::vector<std::string>{"calendar dated", "task dated"}));

    // Quiet: no notice either way.
    google::store_google_tokens(std::nullopt);
    // Quiet drops the notice, but the caller still gets the error.
    EXPECT_EQ(send_todo_to_google(needs, "undated", "tasks", true).error(), "Connect Google first.");
    EXPECT_EQ(needs->notices.size(), notices);
    EXPECT_FALSE(load_todos()[0].googleTask);
}

TEST_F(TodoCommands, GoogleCompletionsTickOffLinkedTodos) {
    Todo a = todo("a", "2026-06-09T10:00:00Z");
    a.googleTask = "t-a";
    Todo b = todo("b", "2026-06-08T10:00:00Z");
    b.googleTask = "t-b";
    Todo c = todo("c", "2026-06-07T10:00:00Z");
    // Older than the others, so the fetch time below would be a day earlier if this dismissed
    // to-do were counted.
    c.googleTask = "t-c";
    c.dismissed = true;  // not looked at
    store({a, b, c, todo("unlinked")});

    server_.tasks_answer = core::Json::parse(
        R"({"items":[{"id":"t-a","status":"needsAction"},{"id":"t-b","status":"completed"},{"id":"t-c","deleted":true}]})");
    apply_google_completions(needs);
    auto todos = load_todos();
    EXPECT_FALSE(todos[0].done);
    // Stamped with the local clock, since the answer carries no completion time.
    EXPECT_EQ(todos[1].done, at(kNow));
    EXPECT_FALSE(todos[2].done);
    EXPECT_EQ(needs->changed, 1);
    // The fetch starts one minute before the oldest linked to-do that is looked at: b was made at
    // 10:00, so it asks from 09:59.
    EXPECT_EQ(google_calls(), (std::vector<std::string>{"fetch 2026-06-08T09:59:00Z"}));

    server_.refuse_next("/tasks", 500, "{}");
    apply_google_completions(needs);
    // The failed fetch did reach the server, as the next line shows, but it changes and announces
    // nothing.
    EXPECT_EQ(needs->changed, 1);
    EXPECT_EQ(google_calls().size(), 2u);
}

}  // namespace
}  // namespace tovik::todos
