#include "google/status.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "core/tasks.h"
#include "google/calendar.h"
#include "google/google_test_support.h"
#include "settings/store.h"

namespace tovik::google {
namespace {

using core::Json;
using namespace std::chrono_literals;

class GoogleStatusTest : public test::GoogleTest {
protected:
    void SetUp() override {
        GoogleTest::SetUp();
        core::set_clock_for_tests([this] { return now_.load(); });
        core::set_mono_clock_for_tests([this] { return mono_.load(); });
        server_.calendar_answer =
            Json::parse(R"({"items":[{"summary":"Sync","start":{"dateTime":"2026-03-04T10:00:00Z"}}]})");
    }
    void set_fetched(std::optional<core::MonoTime> when) {
        GoogleStateLock s;
        s->last_fetch = when;
    }
    std::shared_ptr<test::RecordingGoogleNeeds> handle_ = std::make_shared<test::RecordingGoogleNeeds>();
    std::atomic<core::SystemTime> now_{*core::parse_rfc3339("2026-03-04T09:05:07Z")};
    std::atomic<core::MonoTime> mono_{core::MonoTime(std::chrono::hours(100))};
};

TEST_F(GoogleStatusTest, TheStatusRecordKeepsItsKeyOrder) {
    EXPECT_EQ(core::json_compact(write_google_status(get_google_status())),
              R"({"canConnect":true,"connected":false,"email":null,"working":false,"problem":null})");
    env_.set("TOVIK_GOOGLE_DESKTOP_CLIENT_ID", std::string());
    EXPECT_FALSE(get_google_status().canConnect);
    connect_directly(now_.load() + 1h);
    mark_google_working();
    EXPECT_EQ(core::json_compact(write_google_status(get_google_status())),
              R"({"canConnect":false,"connected":true,"email":"ada@example.com","working":true,"problem":null})");
    finish_google_connect(std::unexpected(GoogleError{GoogleError::Kind::Failed, "Sign-in timed out. Try again."}));
    EXPECT_EQ(
        core::json_compact(write_google_status(get_google_status())),
        R"({"canConnect":false,"connected":true,"email":"ada@example.com","working":false,"problem":"Sign-in timed out. Try again."})");
    mark_google_working();
    EXPECT_FALSE(get_google_status().problem);
}

TEST_F(GoogleStatusTest, FocusRefreshIsDueAfterFiveMinutes) {
    EXPECT_FALSE(refresh_google_on_focus(handle_));  // not connected
    connect_directly(now_.load() + 1h);
    struct Case {
        std::optional<std::chrono::seconds> fetched_ago;
        bool due;
    } cases[] = {{std::nullopt, true}, {0s, false}, {300s, false}, {301s, true}};
    for (const auto& c : cases) {
        set_fetched(c.fetched_ago ? std::optional(mono_.load() - *c.fetched_ago) : std::nullopt);
        const auto events_before = handle_->events().size();
        EXPECT_EQ(refresh_google_on_focus(handle_), c.due);
        if (!c.due) continue;
        ASSERT_TRUE(handle_->wait_for_events(events_before + 1));
        EXPECT_EQ(handle_->events().back().name, "todos-changed");
        GoogleStateLock s;
        EXPECT_EQ(s->last_fetch, mono_.load());
    }
    EXPECT_EQ(handle_->completions(), 2);
    EXPECT_EQ(server_.requests_to("/calendar").size(), 2u);
    // A failed read leaves the fetch time, so the next focus tries again.
    set_fetched(std::nullopt);
    server_.refuse_next("/calendar", 500, "{}");
    ASSERT_TRUE(refresh_google_on_focus(handle_));
    ASSERT_TRUE(handle_->wait_for_events(3));
    EXPECT_TRUE(refresh_google_on_focus(handle_));
    ASSERT_TRUE(handle_->wait_for_events(4));
}

TEST_F(GoogleStatusTest, FocusRefreshFollowsTheMonotonicClock) {
    connect_directly(now_.load() + 1h);
    set_fetched(mono_.load());
    now_ = now_.load() - 24h * 365;  // the clock set back a year
    mono_ = mono_.load() + 300s;
    EXPECT_FALSE(refresh_google_on_focus(handle_));
    mono_ = mono_.load() + 1s;
    EXPECT_TRUE(refresh_google_on_focus(handle_));
    ASSERT_TRUE(handle_->wait_for_events(1));
    set_fetched(mono_.load());
    now_ = now_.load() + 24h * 730;  // and forward two years
    EXPECT_FALSE(refresh_google_on_focus(handle_));
}

TEST_F(GoogleStatusTest, TheHourlyPassNeedsTheToDoFeature) {
    connect_directly(now_.load() + 1h);
    struct Case {
        bool find_todos, betas;
        std::vector<std::string> off;
        bool reads;
    } cases[] = {
        {true, true, {}, true},         {false, true, {}, false},           {true, false, {}, false},
        {true, true, {"todos"}, false}, {true, true, {"localModel"}, true},
    };
    int reads = 0;
    for (const auto& c : cases) {
        auto config = settings::current_config();
        config.findTodos = c.find_todos;
        config.betaFeatures = c.betas;
        config.betaOff = c.off;
        settings::store_config(config);
        const auto events_before = handle_->events().size();
        run_google_pass(*handle_);
        reads += c.reads;
        EXPECT_EQ(server_.requests_to("/calendar").size(), std::size_t(reads));
        EXPECT_EQ(handle_->completions(), reads);
        EXPECT_EQ(handle_->events().size(), events_before + (c.reads ? 1 : 0));
    }
    // Not connected: nothing.
    store_google_tokens(std::nullopt);
    run_google_pass(*handle_);
    EXPECT_EQ(server_.requests_to("/calendar").size(), std::size_t(reads));
}

TEST_F(GoogleStatusTest, TheGoogleThreadPassesAtOnceThenEachPeriod) {
    static_assert(kGoogleThreadPeriod == std::chrono::seconds(3'600));
    connect_directly(now_.load() + 24h);
    auto config = settings::current_config();
    config.findTodos = true;
    config.betaFeatures = true;
    settings::store_config(config);
    // The first pass comes at once, not after the hour.
    start_google_thread(handle_);
    EXPECT_EQ(test::threads_named("google", 1), 1);
    ASSERT_TRUE(handle_->wait_for_events(1));
    start_google_thread(handle_, 10ms);  // a second start does nothing
    test::restart_program();
    EXPECT_EQ(server_.requests_to("/calendar").size(), 1u);
    EXPECT_EQ(handle_->completions(), 1);
    EXPECT_EQ(handle_->events().back().name, "todos-changed");
    // Then one each period.
    start_google_thread(handle_, 10ms);
    ASSERT_TRUE(handle_->wait_for_events(5));
    test::restart_program();
    EXPECT_GE(server_.requests_to("/calendar").size(), 5u);
    EXPECT_EQ(test::threads_named("google", 0), 0);
}

TEST(GoogleThreadDeathTest, AThreadThatCantStartEndsTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            core::fail_thread_starts_for_tests(true);
            start_google_thread(std::make_shared<test::RecordingGoogleNeeds>());
        },
        "google thread: Resource temporarily unavailable");
}

}  // namespace
}  // namespace tovik::google
