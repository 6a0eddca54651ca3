#include "app/start.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/deep_link.h"
#include "app/startup_notes.h"
#include "app/startup_timing.h"
#include "settings/store.h"
#include "support/test_support.h"

namespace tovik::app {
namespace {

TEST(Start, AtLoginAndStartLine) {
    EXPECT_TRUE(started_at_login({"tovik", "x", "--background"}));
    EXPECT_FALSE(started_at_login({"tovik", "--background=1"}));
    EXPECT_FALSE(started_at_login({}));
    EXPECT_EQ(start_line("0.2.1", false), "Tovik 0.2.1 starting");
    EXPECT_EQ(start_line("0.2.1", true), "Tovik 0.2.1 starting at login");
}

TEST(Start, BigStackRunsTheBodyOnAThreadWithThatStack) {
    std::size_t stack = 0;
    ASSERT_TRUE(run_on_big_stack(kContextStackBytes, [&] {
        pthread_attr_t attr;
        ASSERT_EQ(pthread_getattr_np(pthread_self(), &attr), 0);
        pthread_attr_getstacksize(&attr, &stack);
        pthread_attr_destroy(&attr);
    }));
    EXPECT_GE(stack, kContextStackBytes);
}

class SetupTest : public test::DataDirTest {
protected:
    // The startup notes' threads are kept, never started: they would outlive the test.
    void SetUp() override {
        test::DataDirTest::SetUp();
        reset_startup_notes_for_tests([this](std::string name, std::function<void()>) { threads_.push_back(name); });
    }
    void TearDown() override {
        reset_startup_notes_for_tests(nullptr);
        test::DataDirTest::TearDown();
    }
    SetupShell shell() {
        return {
            [this]() -> std::expected<void, std::string> {
                calls_.push_back("chip");
                if (fail_ == "chip") return std::unexpected(std::string("no chip"));
                return {};
            },
            [this]() -> std::expected<void, std::string> {
                calls_.push_back("notice");
                return {};
            },
            [this]() -> std::expected<void, std::string> {
                calls_.push_back("tray");
                if (fail_ == "tray") return std::unexpected(std::string("app icon"));
                return {};
            },
        };
    }
    AppHandle app() {
        auto app = std::make_shared<App>();
        app->show_main_window = [this] { calls_.push_back("show"); };
        app->handle_sign_in_link = [this](std::string_view link) {
            calls_.push_back("sign-in " + std::string(link));
            return false;
        };
        return app;
    }
    std::string log() const { return read(data() / "tovik.log"); }

    std::vector<std::string> calls_;
    std::vector<std::string> threads_;
    std::string fail_;
};

TEST_F(SetupTest, FirstStartLogsRegistersAndShowsTheWindow) {
    auto app_handle = app();
    ASSERT_TRUE(setup_app(app_handle, {"tovik"}, shell()));
    EXPECT_EQ(calls_, (std::vector<std::string>{"chip", "notice", "tray", "show"}));
    EXPECT_NE(log().find(" Tovik 0.2.1 starting\n"), std::string::npos);
    EXPECT_EQ(fakes_.autostart->calls, (std::vector<std::string>{"enable --background"}));
    EXPECT_TRUE(std::filesystem::exists(data() / "config.json"));

    // Setup listens to deep links.
    app_handle->app_events->emit(kDeepLinkEvent, core::Json::array({"tovik://auth-callback/"}));
    EXPECT_EQ(calls_.back(), "sign-in tovik://auth-callback/");
}

TEST_F(SetupTest, StartAtLoginStaysHiddenAndSaysSo) {
    write(data() / "config.json", "{}");
    auto handle = app();
    handle->speech_model_present = [] { return true; };
    ASSERT_TRUE(setup_app(handle, {"tovik", "--background"}, shell()));
    EXPECT_EQ(calls_, (std::vector<std::string>{"chip", "notice", "tray"}));
    EXPECT_NE(log().find(" Tovik 0.2.1 starting at login\n"), std::string::npos);
    EXPECT_TRUE(fakes_.autostart->calls.empty());
}

TEST_F(SetupTest, StartsAreCountedAndTwoUnfinishedOnesSkipTheModel) {
    write(data() / "config.json", "{}");
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* file;
        bool model_started;
        StartupNotes after;
        std::vector<std::string> threads;
    };
    const Case cases[] = {
        {"at login", {"tovik", "--background"}, nullptr, true, {1, 1, std::nullopt, std::nullopt}, {"startup"}},
        {"normal, stopped twice", {"tovik"}, R"({"attempts":2})", false, {3, 0, std::nullopt, std::nullopt}, {"startup"}},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(data() / "startup.json");
        if (c.file) write(data() / "startup.json", c.file);
        threads_.clear();
        bool model_started = false;
        auto handle = app();
        handle->speech_model_present = [] { return true; };
        handle->start_speech_model = [&model_started](const AppHandle&) { model_started = true; };
        ASSERT_TRUE(setup_app(handle, c.args, shell())) << c.name;
        EXPECT_EQ(model_started, c.model_started) << c.name;
        EXPECT_EQ(read_startup_file(), c.after) << c.name;
        EXPECT_EQ(threads_, c.threads) << c.name;
    }
    on_exit_event(app());
    EXPECT_EQ(read_startup_file().attempts, 0u);
}

TEST_F(SetupTest, StartAtLoginWithoutSpeechModelShowsTheWindow) {
    write(data() / "config.json", "{}");
    ASSERT_TRUE(setup_app(app(), {"tovik", "--background"}, shell()));
    EXPECT_EQ(calls_, (std::vector<std::string>{"chip", "notice", "tray", "show"}));
}

TEST_F(SetupTest, FailedStepEndsTheStart) {
    fail_ = "chip";
    auto failed = setup_app(app(), {"tovik"}, shell());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "no chip");
    EXPECT_EQ(calls_, (std::vector<std::string>{"chip"}));

    calls_.clear();
    fail_ = "tray";
    failed = setup_app(app(), {"tovik"}, shell());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "app icon");
    EXPECT_EQ(calls_, (std::vector<std::string>{"chip", "notice", "tray"}));
}

TEST_F(SetupTest, LocalModelStartsOnlyWithItsBeta) {
    struct Case {
        const char* config;
        bool started;
    };
    const Case cases[] = {
        {R"({"useLLM":true,"betaFeatures":true,"betaOff":[]})", true},
        {R"({"useLLM":true,"betaFeatures":true,"betaOff":["localModel"]})", false},
        {R"({"useLLM":true,"betaFeatures":false})", false},
        {R"({"useLLM":false,"betaFeatures":true,"betaOff":[]})", false},
    };
    for (const auto& c : cases) {
        write(data() / "config.json", c.config);
        settings::reset_config_store_for_tests();
        auto app_handle = app();
        std::atomic<bool> started{false};
        app_handle->start_local_model = [&](const AppHandle&) { started = true; };
        ASSERT_TRUE(setup_app(app_handle, {"tovik", "--background"}, shell()));
        EXPECT_EQ(started.load(), c.started) << c.config;
    }
}

TEST_F(SetupTest, AfterAnUpdateTheRelaunchRecordIsReadOnceAndDecidesTheWindow) {
    write(data() / "config.json", "{}");
    struct Case {
        const char* name;
        const char* record;  // relaunch.json; nullptr: none
        std::vector<std::string> args;
        bool shown;
    };
    const Case cases[] = {
        {"Install pressed", R"({"from":"0.2.1","to":"0.3.0","notes":"- Faster","showWindow":true})", {"tovik"}, true},
        {"safe moment", R"({"from":"0.2.1","to":"0.3.0","notes":"","showWindow":false})", {"tovik"}, false},
        {"record without showWindow", R"({"from":"0.2.1","to":"0.3.0","notes":""})", {"tovik"}, true},
    };
    for (const auto& c : cases) {
        calls_.clear();
        std::filesystem::remove(data() / "tovik.log");
        write(data() / "relaunch.json", c.record);
        auto handle = app();
        handle->speech_model_present = [] { return true; };
        bool updater_at_login = true;
        handle->start_updater = [&](const AppHandle&, bool at_login) -> std::expected<void, std::string> {
            updater_at_login = at_login;
            return {};
        };
        ASSERT_TRUE(setup_app(handle, c.args, shell())) << c.name;
        EXPECT_FALSE(std::filesystem::exists(data() / "relaunch.json")) << c.name;
        EXPECT_EQ(std::ranges::count(calls_, "show"), c.shown ? 1 : 0) << c.name;
        EXPECT_FALSE(updater_at_login) << c.name;
        const std::string text = log();
        const auto updated = text.find(" updated from 0.2.1 to 0.3.0\n");
        if (std::string_view(c.name) == "record without showWindow") {
            EXPECT_EQ(updated, std::string::npos) << c.name;
        } else {
            ASSERT_NE(updated, std::string::npos) << c.name;
            EXPECT_LT(updated, text.find(" Tovik 0.2.1 starting\n")) << c.name;
        }
    }
}

TEST_F(SetupTest, UpdaterThatCannotStartEndsTheStart) {
    auto handle = app();
    handle->start_updater = [](const AppHandle&, bool) -> std::expected<void, std::string> {
        return std::unexpected(std::string("updates thread: Resource temporarily unavailable"));
    };
    auto failed = setup_app(handle, {"tovik"}, shell());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "updates thread: Resource temporarily unavailable");
}

}  // namespace
}  // namespace tovik::app
