#include "app/main_window_focus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app/start.h"
#include "startup/note_timing.h"
#include "google/google_test_support.h"
#include "support/app_support.h"

namespace tovik::app {
namespace {

using namespace std::chrono_literals;

// Google connected on the loopback server, and an application whose windows record every call.
class MainWindowFocusTest : public test::GoogleTest {
protected:
    void SetUp() override {
        GoogleTest::SetUp();
        connect_directly(core::now() + 1h);
    }

    // Waits (at most 10 s) until the main window was told this many times that the to-dos changed.
    bool wait_for_todos_changed(std::size_t count) {
        for (int i = 0; i < 2000; ++i) {
            if (todos_changed() >= count) return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }
    std::size_t todos_changed() {
        const auto lines = made_.windows->lines();
        return static_cast<std::size_t>(std::ranges::count(lines, std::string("emit main todos-changed null")));
    }

    test::TestApp made_ = test::make_test_app();
};

// The event reads the calendar again when a read is due; a second focus right after it reads nothing.
TEST_F(MainWindowFocusTest, TheFocusReadsGoogleAgainWhenDue) {
    listen_main_window_focus(made_.app);
    made_.app->app_events->emit(kMainWindowFocusEvent, nullptr);
    ASSERT_TRUE(wait_for_todos_changed(1));
    EXPECT_EQ(server_.requests_to("/calendar").size(), 1u);

    made_.app->app_events->emit(kMainWindowFocusEvent, nullptr);
    EXPECT_EQ(todos_changed(), 1u);
    EXPECT_EQ(server_.requests_to("/calendar").size(), 1u);
}

// The start listens for the main window's focus.
TEST_F(MainWindowFocusTest, TheStartListensForIt) {
    // The startup notes' threads are never started: they would outlive the test.
    startup::set_startup_threads_for_tests([](std::string, std::function<void()>) {});
    const auto made = []() -> std::expected<void, std::string> { return {}; };
    const auto started = [](const AppHandle&) {};
    const SetupShell shell{made, made, made, [](bool) {}};
    const SetupSubsystems subsystems{started,
                                     started,
                                     started,
                                     started,
                                     started,
                                     started,
                                     [](const AppHandle&, bool) -> std::expected<void, std::string> { return {}; }};
    const auto ready = setup_app(made_.app, {"tovik"}, shell, subsystems);
    ASSERT_TRUE(ready) << ready.error();

    made_.app->app_events->emit(kMainWindowFocusEvent, nullptr);
    ASSERT_TRUE(wait_for_todos_changed(1));
    EXPECT_EQ(server_.requests_to("/calendar").size(), 1u);
}

}  // namespace
}  // namespace tovik::app
