#include "app/todo_needs_app.h"

#include <gtest/gtest.h>

#include <future>

#include "app/commands.h"
#include "support/test_support.h"
#include "todos/todo_store.h"

namespace tovik::app {
namespace {

class TodoNeedsApp : public test::DataDirTest {
protected:
    void SetUp() override {
        DataDirTest::SetUp();
        todos::reset_todo_store_for_tests();
        app_->emit = [this](std::string_view window, std::string_view event, const core::Json&) {
            std::lock_guard lock(mutex_);
            events_.push_back(std::string(window) + " " + std::string(event));
        };
        app_->show_notice = [this](NoticeRequest request, const std::optional<tidy::CaretPoint>&) {
            std::lock_guard lock(mutex_);
            notices_.push_back(std::move(request));
        };
    }
    void TearDown() override {
        todos::reset_todo_store_for_tests();
        DataDirTest::TearDown();
    }

    InvokeReply invoke(std::string name, core::Json args) {
        auto promise = std::make_shared<std::promise<InvokeReply>>();
        auto answer = promise->get_future();
        InvokeCall call{std::move(name), std::move(args), "main",
                        [promise](InvokeReply reply) { promise->set_value(std::move(reply)); }};
        EXPECT_TRUE(handle_invoke(app_, std::move(call)));
        return answer.get();
    }

    AppHandle app_ = std::make_shared<App>();
    std::mutex mutex_;
    std::vector<std::string> events_;
    std::vector<NoticeRequest> notices_;
};

TEST_F(TodoNeedsApp, NoticesGoToTheTopAndEventsToTheMainWindow) {
    auto needs = make_todo_needs(app_);
    needs->todos_changed();
    todos::TodoNotice notice;
    notice.title = "Send the deck";
    notice.detail = "Due today";
    notice.icon = "checklist";
    notice.kind = todos::TodoNotice::Kind::Asks;
    notice.waits = true;
    bool pressed = false;
    notice.buttons.push_back({"Done", "\u21B5", [&] { pressed = true; }});
    needs->show_notice(std::move(notice));
    EXPECT_EQ(events_, (std::vector<std::string>{"main todos-changed"}));
    ASSERT_EQ(notices_.size(), 1u);
    const NoticeRequest& shown = notices_[0];
    EXPECT_EQ(shown.title, "Send the deck");
    EXPECT_EQ(shown.placement, NoticePlacement::Top);
    EXPECT_EQ(shown.kind, NoticeKind::Asks);
    EXPECT_TRUE(shown.waits);
    EXPECT_FALSE(shown.guard_clicks);
    ASSERT_EQ(shown.buttons.size(), 1u);
    EXPECT_EQ(shown.buttons[0].key, "\u21B5");
    shown.buttons[0].action();
    EXPECT_TRUE(pressed);
    EXPECT_FALSE(needs->google_connected());

    // Once the program is gone, nothing is sent.
    int sent = 0;
    auto gone = std::make_shared<App>();
    gone->emit = [&](std::string_view, std::string_view, const core::Json&) { ++sent; };
    auto orphan = make_todo_needs(gone);
    gone.reset();
    orphan->todos_changed();
    EXPECT_EQ(sent, 0);
}

TEST_F(TodoNeedsApp, PageCommandsReachTheStore) {
    auto list = invoke("todos_list", core::Json::object());
    ASSERT_TRUE(list.ok);
    EXPECT_EQ(list.json, "[]");
    auto gone = invoke("todo_send", {{"id", "x"}, {"target", "tasks"}});
    EXPECT_FALSE(gone.ok);
    EXPECT_EQ(gone.json, "\"That to-do is gone.\"");
    auto done = invoke("todo_done", {{"id", "x"}, {"done", true}});
    EXPECT_TRUE(done.ok);
    EXPECT_EQ(done.json, "null");
    EXPECT_TRUE(invoke("todo_dismiss", {{"id", "x"}}).ok);
    EXPECT_EQ(events_, (std::vector<std::string>{"main todos-changed", "main todos-changed"}));
}

}  // namespace
}  // namespace tovik::app
