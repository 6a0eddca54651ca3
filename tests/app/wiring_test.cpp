// The program's composition on the platform fakes: whole when every part is wired, and each part left
// out is named at start-up.
#include "app/wiring.h"
#include "dictation/keyboard.h"

#include <gtest/gtest.h>

#include "support/app_support.h"
#include "support/test_support.h"

namespace tovik::app {
namespace {

using Wiring = test::DataDirTest;

TEST_F(Wiring, TheRunningCompositionIsWhole) {
    auto app = std::make_shared<App>();
    app->install_windows(std::make_shared<test::TestWindows>());
    // Fills both the indicator and the notices; without this call check_wiring would name the two.
    install_chip_and_notices(app, std::make_shared<test::NoScreenSideWindows>());
    EXPECT_TRUE(app->check_wiring());
    const SetupSubsystems subsystems = running_subsystems();
    // The start functions are tested for being set and not called, so no subsystem starts here.
    EXPECT_TRUE(subsystems.start_dictation);
    EXPECT_TRUE(subsystems.start_speech_model);
    EXPECT_TRUE(subsystems.start_sync);
    EXPECT_TRUE(subsystems.start_todos);
    EXPECT_TRUE(subsystems.start_google);
    EXPECT_TRUE(subsystems.start_moments);
    EXPECT_TRUE(subsystems.start_updater);
}

TEST_F(Wiring, EachPartLeftOutIsNamed) {
    struct Case {
        // side stands for the chip and the notices together, so leaving it out names both. The
        // error lists all the missing parts at once, in a fixed order with windows first.
        bool windows, side;
        const char* error;
    } cases[] = {
        {false, true, "not wired: windows"},
        {true, false, "not wired: indicator, notices"},
        {false, false, "not wired: windows, indicator, notices"},
    };
    for (const auto& c : cases) {
        auto app = std::make_shared<App>();
        if (c.windows) app->install_windows(std::make_shared<test::TestWindows>());
        if (c.side) {
            auto screen = std::make_shared<test::NoScreenSideWindows>();
            // The windows are a temporary, so this weak pointer has expired by the next line. That
            // is enough here, as the chip and notices are only built and never asked to show
            // anything.
            const std::weak_ptr<surface::WindowPages> pages = std::make_shared<test::TestWindows>();
            // Drops the delayed work it is given, so nothing runs later.
            const auto later = [](std::chrono::milliseconds, std::function<void()>) {};
            app->install_side_windows(
                std::make_shared<surface::Chip>(pages, screen, later),
                std::make_shared<surface::Notices>(pages, screen, later, dictation::set_notice_key_mode));
        }
        const auto wired = app->check_wiring();
        // The error may be read only when the check failed, so a success has to stop the test
        // here.
        ASSERT_FALSE(wired) << c.error;
        EXPECT_EQ(wired.error(), c.error);
    }
}

TEST_F(Wiring, UsingAPartThatWasNeverWiredEndsTheProgram) {
    // In this style the child process runs the test again from its start instead of carrying on
    // from a fork, which is unreliable once other threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto app = std::make_shared<App>();
    // The call dies in a child process and its error output is matched against the text, so app
    // stays usable here for the next two checks.
    EXPECT_DEATH(app->emit("main", "x", nullptr), "not wired: windows");
    EXPECT_DEATH(app->chip(), "not wired: indicator");
    EXPECT_DEATH(app->hide_notice(), "not wired: notices");
}

}  // namespace
}  // namespace tovik::app
