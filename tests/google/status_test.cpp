/*
 * Checks the Google status as compact JSON, byte for byte, while a single test takes it from not
 * connected to connected, working and failed.
 */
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
    // Both clocks read these through callbacks. They are atomic so that a read from another thread
    // can't race with a test that moves the time.
    std::atomic<core::SystemTime> now_{*core::parse_rfc3339("2026-03-04T09:05:07Z")};
    std::atomic<core::MonoTime> mono_{core::MonoTime(std::chrono::hours(100))};
};

TEST_F(GoogleStatusTest, TheStatusRecordKeepsItsKeyOrder) {
    EXPECT_EQ(core::json_compact(write_google_status(get_google_status())),
              R"({"canConnect":true,"connected":false,"email":null,"working":false,"problem":null})");
    // canConnect depends on the client id alone: with it blanked, a connection made earlier still
    // shows as connected.
    env_.set("TOVIK_GOOGLE_DESKTOP_CLIENT_ID", std::string());
    EXPECT_FALSE(get_google_status().canConnect);
    connect_directly(now_.load() + 1h);
    mark_google_working();
    EXPECT_EQ(core::json_compact(write_google_status(get_google_status())),
              R"({"canConnect":false,"connected":true,"email":"ada@example.com","working":true,"problem":null})");
    // A failed attempt leaves the existing connection and its email in place and changes only
    // working and problem. The next attempt clears the problem as soon as it starts.
    finish_google_connect(std::unexpected(GoogleError{GoogleError::Kind::Failed, "Sign-in timed out. Try again."}));
    EXPECT_EQ(
        core::json_compact(write_google_status(get_google_status())),
        R"({"canConnect":false,"connected":true,"email":"ada@example.com","working":false,"problem":"Sign-in timed out. Try again."})");
    mark_google_working();
    EXPECT_FALSE(get_google_status().problem);
}

}  // namespace
}  // namespace tovik::google
