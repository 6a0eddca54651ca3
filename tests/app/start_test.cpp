/*
 * Checks setup_app from the program's arguments to the shell's last step, with small tests of the
 * start line and the big-stack thread. The fixture hands it a shell and subsystems that record
 * their calls or fail on request, so a test can compare the order of steps, the error and the
 * files left behind. Much turns on the data folder: a missing config.json makes a first run,
 * missing model files bring up the window, startup.json counts starts and relaunch.json tells of
 * an update.
 */
#include "app/start.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/deep_link.h"
#include "app/second_instance.h"
#include "startup/note_timing.h"
#include "startup/startup_file.h"
#include "settings/store.h"
#include "dictation/speech_model.h"
#include "support/app_support.h"
#include "support/test_support.h"

namespace tovik::app {
namespace {

TEST(Start, AtLoginAndStartLine) {
    // The flag must be a whole argument, at any place in the list: --background=1 doesn't count.
    // An empty list is a normal start.
    EXPECT_TRUE(started_at_login({"tovik", "x", "--background"}));
    EXPECT_FALSE(started_at_login({"tovik", "--background=1"}));
    EXPECT_FALSE(started_at_login({}));
    EXPECT_EQ(start_line("0.2.1", false), "Tovik 0.2.1 starting");
    EXPECT_EQ(kVersion, TOVIK_VERSION);
    EXPECT_EQ(start_line("0.2.1", true), "Tovik 0.2.1 starting at login");
}

TEST(Start, BigStackRunsTheBodyOnAThreadWithThatStack) {
    // Written on the other thread and read after the call, so run_on_big_stack must not return
    // before the body has ended.
    std::size_t stack = 0;
    ASSERT_TRUE(run_on_big_stack(kContextStackBytes, [&] {
        pthread_attr_t attr;
        // A failed ASSERT leaves just the lambda; stack then stays 0 and the check after the call
        // fails as well.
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
        // The closure is dropped and the name kept, so a test can see which threads setup asked
        // for.
        startup::set_startup_threads_for_tests(
            [this](std::string name, std::function<void()>) { threads_.push_back(name); });
    }
    // Chip and tray note their name before they look at fail_, so a failing step still shows in
    // calls_. fail_ is read when the step runs, not when the shell is built.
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
            [this](bool main_shown) { paint_waits_.push_back(main_shown); },
        };
    }
    // The first six set a flag and can't fail; the updater alone returns a result. It stores
    // at_login before it fails, so the argument can be checked after a failed start too.
    SetupSubsystems subsystems() {
        return {
            [this](const AppHandle&) { dictation_started_ = true; },
            [this](const AppHandle&) { model_started_ = true; },
            [this](const AppHandle&) { sync_started_ = true; },
            [this](const AppHandle&) { todos_started_ = true; },
            [this](const AppHandle&) { google_started_ = true; },
            [this](const AppHandle&) { moments_started_ = true; },
            [this](const AppHandle&, bool at_login) -> std::expected<void, std::string> {
                updater_at_login_ = at_login;
                if (fail_ == "updater")
                    return std::unexpected(std::string("updates thread: Resource temporarily unavailable"));
                return {};
            },
        };
    }
    // on_show puts the window into the same list as the shell's steps, so their order can be
    // compared. The hook points at the fixture, which must outlive its use.
    AppHandle app() {
        auto made = test::make_test_app();
        made.windows->on_show = [this] { calls_.push_back("show"); };
        return made.app;
    }
    // The speech model's files, empty: enough for "present".
    void install_model_files() {
        std::filesystem::create_directories(dictation::speech_model_dir());
        for (const char* name : {"encoder.int8.onnx", "decoder.int8.onnx", "joiner.int8.onnx", "tokens.txt"})
            write(dictation::speech_model_dir() / name, "");
    }
    std::string log() const { return read(data() / "tovik.log"); }

    std::vector<std::string> calls_;
    std::vector<bool> paint_waits_;
    std::vector<std::string> threads_;
    std::string fail_;
    bool dictation_started_ = false;
    bool model_started_ = false;
    bool sync_started_ = false;
    bool todos_started_ = false;
    bool google_started_ = false;
    bool moments_started_ = false;
    // Empty means the updater was not started, which a plain false could not tell from a normal
    // start.
    std::optional<bool> updater_at_login_;
};

// There is no config.json, so this counts as a first run: setup registers open at login and writes
// the settings.
TEST_F(SetupTest, FirstStartLogsRegistersAndShowsTheWindow) {
    auto app_handle = app();
    ASSERT_TRUE(setup_app(app_handle, {"tovik"}, shell(), subsystems()));
    EXPECT_EQ(calls_, (std::vector<std::string>{"chip", "notice", "tray", "show"}));
    EXPECT_NE(log().find(" Tovik " TOVIK_VERSION " starting\n"), std::string::npos);
    EXPECT_EQ(fakes_.autostart->calls, (std::vector<std::string>{"enable --background"}));
    EXPECT_TRUE(std::filesystem::exists(data() / "config.json"));
    EXPECT_TRUE(dictation_started_);
    EXPECT_TRUE(model_started_);
    EXPECT_TRUE(sync_started_);
    EXPECT_TRUE(todos_started_);
    EXPECT_TRUE(google_started_);
    EXPECT_TRUE(moments_started_);
}

// Setup starts every subsystem itself, in its order, and only then lets the shell do what waits for
// the main window's first paint.
TEST_F(SetupTest, TheShellsLaterWorkComesLast) {
    // An existing config.json makes this a later start, and the model files let a start at login
    // stay hidden; without them the window would show.
    write(data() / "config.json", "{}");
    install_model_files();
    struct Case {
        const char* name;
        std::vector<std::string> args;
        bool shown;
    };
    const Case cases[] = {{"shown", {"tovik"}, true}, {"hidden at login", {"tovik", "--background"}, false}};
    for (const auto& c : cases) {
        // Both cases share one fixture, so what the first recorded is cleared, or the second could
        // pass on old flags.
        calls_.clear();
        paint_waits_.clear();
        dictation_started_ = model_started_ = sync_started_ = todos_started_ = google_started_ = moments_started_ =
            false;
        updater_at_login_.reset();
        auto app_handle = app();
        ASSERT_TRUE(setup_app(app_handle, c.args, shell(), subsystems())) << c.name;
        EXPECT_EQ(paint_waits_, std::vector<bool>{c.shown}) << c.name;
        EXPECT_EQ(std::ranges::count(calls_, "show"), c.shown ? 1 : 0) << c.name;
        EXPECT_TRUE(dictation_started_ && model_started_ && sync_started_ && todos_started_ && google_started_ &&
                    moments_started_)
            << c.name;
        EXPECT_EQ(updater_at_login_, std::optional<bool>(!c.shown)) << c.name;
        // Each case has its own app, so a count of 1 means that one setup adds one listener.
        EXPECT_EQ(app_handle->app_events->listener_count(kDeepLinkEvent), 1u) << c.name;
        EXPECT_EQ(app_handle->app_events->listener_count(kStartAnywayEvent), 1u) << c.name;
    }
    // An updater that can't start fails the setup before the shell's later work.
    paint_waits_.clear();
    fail_ = "updater";
    auto failed = setup_app(app(), {"tovik"}, shell(), subsystems());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "updates thread: Resource temporarily unavailable");
    EXPECT_TRUE(paint_waits_.empty());
}

TEST_F(SetupTest, UnwiredPartsFailTheStart) {
    auto windows_only = test::app_with_windows(std::make_shared<test::TestWindows>());
    auto failed = setup_app(windows_only, {"tovik"}, shell(), subsystems());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "not wired: indicator, notices");
    // These gaps are found after chip and notice have run, but before the tray and the subsystems.
    EXPECT_EQ(calls_, (std::vector<std::string>{"chip", "notice"}));
    EXPECT_FALSE(dictation_started_);

    calls_.clear();
    SetupSubsystems missing = subsystems();
    // A missing subsystem is found before the shell's first step, so calls_ stays empty.
    missing.start_speech_model = nullptr;
    failed = setup_app(app(), {"tovik"}, shell(), missing);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "not wired: subsystems");
    EXPECT_TRUE(calls_.empty());

    // A pointer to member picks the field to clear. start_updater has another signature, so it
    // can't be in this list and is checked below.
    for (auto part : {&SetupSubsystems::start_todos, &SetupSubsystems::start_google, &SetupSubsystems::start_moments}) {
        missing = subsystems();
        missing.*part = nullptr;
        failed = setup_app(app(), {"tovik"}, shell(), missing);
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error(), "not wired: subsystems");
    }
    missing = subsystems();
    missing.start_updater = nullptr;
    failed = setup_app(app(), {"tovik"}, shell(), missing);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "not wired: subsystems");
    EXPECT_TRUE(calls_.empty());
}

TEST_F(SetupTest, StartAtLoginStaysHiddenAndSaysSo) {
    write(data() / "config.json", "{}");
    install_model_files();
    ASSERT_TRUE(setup_app(app(), {"tovik", "--background"}, shell(), subsystems()));
    EXPECT_EQ(calls_, (std::vector<std::string>{"chip", "notice", "tray"}));
    EXPECT_NE(log().find(" Tovik " TOVIK_VERSION " starting at login\n"), std::string::npos);
    EXPECT_TRUE(fakes_.autostart->calls.empty());
}

TEST_F(SetupTest, StartsAreCountedAndTwoUnfinishedOnesSkipTheModel) {
    write(data() / "config.json", "{}");
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* file;
        bool model_started;
        startup::StartupNotes after;
        std::vector<std::string> threads;
    };
    // At login there is no file, so attempts and logins both become 1. In the second case attempts
    // goes from 2 to 3, logins stays 0 and the model is not started.
    const Case cases[] = {
        {"at login", {"tovik", "--background"}, nullptr, true, {1, 1, std::nullopt, std::nullopt}, {"startup"}},
        {"normal, stopped twice",
         {"tovik"},
         R"({"attempts":2})",
         false,
         {3, 0, std::nullopt, std::nullopt},
         {"startup"}},
    };
    for (const auto& c : cases) {
        // The case before left its own count here, and the next start would add to it.
        std::filesystem::remove(data() / "startup.json");
        if (c.file) write(data() / "startup.json", c.file);
        threads_.clear();
        model_started_ = false;
        // With the files in place, a model that isn't started is down to the count, not to a
        // missing model.
        install_model_files();
        ASSERT_TRUE(setup_app(app(), c.args, shell(), subsystems())) << c.name;
        EXPECT_EQ(model_started_, c.model_started) << c.name;
        EXPECT_EQ(startup::read_startup_file(), c.after) << c.name;
        EXPECT_EQ(threads_, c.threads) << c.name;
    }
    // The last case left attempts at 3. An exit sets it back to 0, so the next start doesn't count
    // as following unfinished ones.
    on_exit_event(app());
    EXPECT_EQ(startup::read_startup_file().attempts, 0u);
}

TEST_F(SetupTest, StartAtLoginWithoutSpeechModelShowsTheWindow) {
    write(data() / "config.json", "{}");
    // The flag alone would hide the window; with no model files on disk it is shown all the same.
    ASSERT_TRUE(setup_app(app(), {"tovik", "--background"}, shell(), subsystems()));
    EXPECT_EQ(calls_, (std::vector<std::string>{"chip", "notice", "tray", "show"}));
}

TEST_F(SetupTest, FailedStepEndsTheStart) {
    fail_ = "chip";
    auto failed = setup_app(app(), {"tovik"}, shell(), subsystems());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "no chip");
    EXPECT_EQ(calls_, (std::vector<std::string>{"chip"}));

    calls_.clear();
    fail_ = "tray";
    failed = setup_app(app(), {"tovik"}, shell(), subsystems());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "app icon");
    EXPECT_EQ(calls_, (std::vector<std::string>{"chip", "notice", "tray"}));
}

TEST_F(SetupTest, AfterAnUpdateTheRelaunchRecordIsReadOnceAndDecidesTheWindow) {
    write(data() / "config.json", "{}");
    install_model_files();
    struct Case {
        const char* name;
        const char* record;  // relaunch.json
        bool shown;
    };
    // showWindow decides between shown and hidden. A record without it is still deleted, but the
    // window shows and no updated line is logged, as at a normal start.
    const Case cases[] = {
        {"Install pressed", R"({"from":"0.2.1","to":"0.3.0","notes":"- Faster","showWindow":true})", true},
        {"safe moment", R"({"from":"0.2.1","to":"0.3.0","notes":"","showWindow":false})", false},
        {"record without showWindow", R"({"from":"0.2.1","to":"0.3.0","notes":""})", true},
    };
    for (const auto& c : cases) {
        calls_.clear();
        updater_at_login_.reset();
        // Removed so that the searches below find this case's lines, not an earlier one's.
        std::filesystem::remove(data() / "tovik.log");
        write(data() / "relaunch.json", c.record);
        ASSERT_TRUE(setup_app(app(), {"tovik"}, shell(), subsystems())) << c.name;
        EXPECT_FALSE(std::filesystem::exists(data() / "relaunch.json")) << c.name;
        EXPECT_EQ(std::ranges::count(calls_, "show"), c.shown ? 1 : 0) << c.name;
        // A relaunch after an update is not a start at login, even when the window stays hidden.
        EXPECT_EQ(updater_at_login_, std::optional<bool>(false)) << c.name;
        const std::string text = log();
        const auto updated = text.find(" updated from 0.2.1 to 0.3.0\n");
        // name is a char pointer; the string_view makes this compare the text instead of the
        // address.
        if (std::string_view(c.name) == "record without showWindow") {
            EXPECT_EQ(updated, std::string::npos) << c.name;
        } else {
            ASSERT_NE(updated, std::string::npos) << c.name;
            EXPECT_LT(updated, text.find(" Tovik " TOVIK_VERSION " starting\n")) << c.name;
        }
    }
}

TEST_F(SetupTest, UpdaterThatCannotStartEndsTheStart) {
    fail_ = "updater";
    auto failed = setup_app(app(), {"tovik", "--background"}, shell(), subsystems());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "updates thread: Resource temporarily unavailable");
    EXPECT_EQ(updater_at_login_, std::optional<bool>(true));
}

}  // namespace
}  // namespace tovik::app
