/*
 * Tests the microphone check, which opens a mic, sends its level to the main window from a thread
 * of its own and sends a level of 0 as it ends. start_mic_check answers with the mic's name or
 * with an error text for the user. The check then runs until stop_mic_check, a newer check, the
 * test reset or the 120 s limit ends it. As the end comes on another thread, the tests look for it
 * in the lines that the fake windows record.
 */
#include "dictation/mic_check.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "app/commands.h"
#include "app/dictation_needs_app.h"
#include "core/mono_clock.h"
#include "support/app_support.h"
#include "support/test_support.h"
#include "platform/words.h"

namespace tovik::dictation {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

class MicCheckTest : public test::DataDirTest {
protected:
    void SetUp() override {
        DataDirTest::SetUp();
        fakes_.audio->devices = std::vector<std::string>{"Built-in"};
        fakes_.audio->default_device = "Built-in";
    }
    // The stop comes before the base class's teardown, so a check that a test left running is told
    // to end first. With no check running it does nothing.
    void TearDown() override {
        stop_mic_check();
        DataDirTest::TearDown();
    }
    // Waits (bounded) until the check has sent its final level 0, which it does as it ends.
    bool wait_for_final_level() {
        // 1000 tries with 5 ms between them give the check at least 5 s. lines() leaves what it
        // reads in place, so a test can still take() and count it afterwards.
        for (int i = 0; i < 1000; ++i) {
            const auto lines = app_.windows->lines();
            if (!lines.empty() && lines.back() == R"(emit main mic-level {"level":0.0})") return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }
    // Made with the fixture, before SetUp runs, so the fake devices are not set yet at this point.
    // They have to be there when a check starts.
    test::TestApp app_ = test::make_test_app();
};

TEST_F(MicCheckTest, NamesAndFailures) {
    struct Case {
        const char* name;
        std::string mic;
        std::optional<platform::AudioError> failure;
        // Wins over the kind of the failure: with it set, a plain Failed error gives the text
        // about blocked access.
        bool blocked;
        std::expected<std::string, std::string> answer;
    };
    const Case cases[] = {
        {"default", "", std::nullopt, false, "Built-in"},
        {"requested but missing: still its name", "Headset", std::nullopt, false, "Headset"},
        {"no device", "", platform::AudioError{platform::AudioError::Kind::NoDevice, "No microphone found"}, false,
         std::unexpected(std::string("No mic found"))},
        {"blocked", "", platform::AudioError{platform::AudioError::Kind::Failed, "anything"}, true,
         std::unexpected(std::string(platform::platform_words().mic_blocked))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fakes_.audio->open_failure = c.failure;
        fakes_.audio->blocked = c.blocked;
        EXPECT_EQ(start_mic_check(app::make_dictation_needs(app_.app), c.mic), c.answer);
        stop_mic_check();
        if (c.answer) {
            EXPECT_TRUE(wait_for_final_level());
        }
        // Empties the record. Otherwise the next case could take this case's final level for its
        // own and not wait for its check to end.
        app_.windows->take();
    }
    // The log keeps the error's own text, while the answer to the same failure is "No mic found".
    EXPECT_THAT(read(data() / "tovik.log"), HasSubstr("mic check: No microphone found"));
}

TEST_F(MicCheckTest, SendsLevelsUntilStoppedAndANewCheckStopsTheOld) {
    fakes_.audio->script_on_open = {{0.5f, 0.5f}};
    ASSERT_EQ(start_mic_check(app::make_dictation_needs(app_.app), ""), "Built-in");
    ASSERT_EQ(start_mic_check(app::make_dictation_needs(app_.app), ""), "Built-in");  // the first check gets its stop
    stop_mic_check();
    ASSERT_TRUE(wait_for_final_level());
    // The wait above can return on the final level of either check. The pause gives the other one
    // time to send its own before the count.
    std::this_thread::sleep_for(20ms);
    auto lines = app_.windows->take();
    int finals = 0;
    for (const auto& l : lines) finals += l == R"(emit main mic-level {"level":0.0})";
    EXPECT_EQ(finals, 2);
    stop_mic_check();  // nothing runs: no failure
}

// A fresh process runs no check: the test reset stops a running one and waits until it has ended.
TEST_F(MicCheckTest, TheResetEndsARunningCheck) {
    ASSERT_EQ(start_mic_check(app::make_dictation_needs(app_.app), ""), "Built-in");
    test::reset_process();
    // Read at once, without a wait: the final level must be there when reset_process returns.
    const auto lines = app_.windows->lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), R"(emit main mic-level {"level":0.0})");
    EXPECT_EQ(test::threads_named("mic check", 0), 0);
}

TEST_F(MicCheckTest, EndsAfter120Seconds) {
    // The clock stands at 10 s when the check starts; moving it to 130 s makes the run 120 s long
    // without real waiting. The clock function holds its own share of the value, so it stays valid
    // after the test body ends.
    auto t = std::make_shared<std::atomic<core::MonoTime>>(core::MonoTime{} + 10s);
    core::set_mono_clock_for_tests([t] { return t->load(); });
    ASSERT_TRUE(start_mic_check(app::make_dictation_needs(app_.app), ""));
    *t = t->load() + 120s;
    EXPECT_TRUE(wait_for_final_level());
}

TEST_F(MicCheckTest, Commands) {
    // Sends a command as the main window and blocks until its reply. The reply may come on another
    // thread, so it travels through the future, and get() keeps the local promise in place until
    // then.
    auto invoke = [&](std::string name, core::Json args) {
        std::promise<app::InvokeReply> promise;
        auto reply = promise.get_future();
        app::InvokeCall call{name, args, "main", [&promise](app::InvokeReply r) { promise.set_value(r); }};
        EXPECT_TRUE(app::handle_invoke(app_.app, std::move(call)));
        return reply.get();
    };
    auto started = invoke("mic_check_start", core::Json{{"mic", ""}});
    EXPECT_TRUE(started.ok);
    // Replies are JSON text, so the name has quotes around it and a stop, which has no result,
    // gives null.
    EXPECT_EQ(started.json, "\"Built-in\"");
    auto stopped = invoke("mic_check_stop", core::Json::object());
    EXPECT_TRUE(stopped.ok);
    EXPECT_EQ(stopped.json, "null");
    EXPECT_TRUE(wait_for_final_level());
    fakes_.audio->open_failure = platform::AudioError{platform::AudioError::Kind::NoDevice, "No microphone found"};
    auto failed = invoke("mic_check_start", core::Json{{"mic", "USB"}});
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.json, "\"No mic found\"");
}

}  // namespace
}  // namespace tovik::dictation
