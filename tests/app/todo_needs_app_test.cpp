/*
 * Runs the to-do code against an app built on test windows and reads the outcome from the lines
 * those windows record. One path goes from make_todo_needs out to the windows; the other takes a
 * page command through handle_invoke and brings its reply back. Both tests use events() to pick
 * out the two kinds of line that matter here. The last test covers the reminders thread by
 * counting the threads of that name.
 */
#include "app/todo_needs_app.h"

#include <gtest/gtest.h>

#include <future>

#include "app/commands.h"
#include "google/client.h"
#include "support/app_support.h"
#include "support/test_support.h"
#include "todos/todo_store.h"

namespace tovik::app {
namespace {

class TodoNeedsApp : public test::DataDirTest {
protected:
    InvokeReply invoke(std::string name, core::Json args) {
        // The reply may come after handle_invoke returns, so get() below waits for it. The promise
        // is shared because std::promise cannot be copied, while copies of the callback must all
        // fill the same one. A command has to reply exactly once: a second set_value would throw,
        // and without a reply get() keeps waiting.
        auto promise = std::make_shared<std::promise<InvokeReply>>();
        auto answer = promise->get_future();
        InvokeCall call{std::move(name), std::move(args), "main",
                        [promise](InvokeReply reply) { promise->set_value(std::move(reply)); }};
        EXPECT_TRUE(handle_invoke(made_.app, std::move(call)));
        return answer.get();
    }

    std::vector<std::string> events() {
        std::vector<std::string> out;
        for (auto& line : made_.windows->take()) {
            if (line.starts_with("emit main todos-changed")) out.push_back("todos-changed");
            // 19 is the length of "emit notice notice ", so only the notice's JSON is kept.
            if (line.starts_with("emit notice notice ")) out.push_back(line.substr(19));
        }
        return out;
    }

    test::TestApp made_ = test::make_test_app();
};

TEST_F(TodoNeedsApp, NoticesGoToTheTopAndEventsToTheMainWindow) {
    auto needs = make_todo_needs(made_.app);
    needs->todos_changed();
    todos::TodoNotice notice;
    notice.title = "Send the deck";
    notice.detail = "Due today";
    notice.icon = "checklist";
    notice.waits = true;
    notice.buttons.push_back({"Done", "\u21B5", {}});
    needs->show_notice(std::move(notice));
    auto seen = events();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], "todos-changed");
    EXPECT_NE(seen[1].find("\"title\":\"Send the deck\""), std::string::npos) << seen[1];
    EXPECT_NE(seen[1].find("\"from\":\"top\""), std::string::npos) << seen[1];
    EXPECT_FALSE(google::google_connected());

    // Once the program is gone, nothing is sent.
    auto other = test::make_test_app();
    auto orphan = make_todo_needs(other.app);
    auto windows = other.windows;
    other.app.reset();
    orphan->todos_changed();
    EXPECT_TRUE(windows->lines().empty());
}

TEST_F(TodoNeedsApp, PageCommandsReachTheStore) {
    auto list = invoke("todos_list", core::Json::object());
    ASSERT_TRUE(list.ok);
    EXPECT_EQ(list.json, "[]");
    auto gone = invoke("todo_send", {{"id", "x"}, {"target", "tasks"}});
    EXPECT_FALSE(gone.ok);
    // The reply text is itself JSON, so a plain message keeps its quotes and an empty result reads
    // null.
    EXPECT_EQ(gone.json, "\"That to-do is gone.\"");
    auto done = invoke("todo_done", {{"id", "x"}, {"done", true}});
    EXPECT_TRUE(done.ok);
    EXPECT_EQ(done.json, "null");
    EXPECT_TRUE(invoke("todo_dismiss", {{"id", "x"}}).ok);
    // Four commands, two events: a listing or a refused send that also announced a change would
    // break this count.
    EXPECT_EQ(events(), (std::vector<std::string>{"todos-changed", "todos-changed"}));
}

// The "reminders" thread runs once per process: a second start keeps the running one. A fresh process
// runs none, so the test reset stops it and the next start makes a new one.
using RemindersThreadStart = test::DataDirTest;

TEST_F(RemindersThreadStart, OncePerProcessAndTheResetStopsIt) {
    const test::TestApp made = test::make_test_app();
    start_todo_reminders(made.app);
    start_todo_reminders(made.app);
    EXPECT_EQ(test::threads_named("reminders", 1), 1);
    test::reset_process();
    EXPECT_EQ(test::threads_named("reminders", 0), 0);
    // Shows that the reset also clears the once-per-process guard; if it only ended the thread,
    // this start would do nothing.
    start_todo_reminders(made.app);
    EXPECT_EQ(test::threads_named("reminders", 1), 1);
}

}  // namespace
}  // namespace tovik::app
