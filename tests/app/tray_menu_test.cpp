/*
 * Passes tray item ids to on_tray_menu and checks what reaches the test windows, through callbacks
 * or recorded lines. It also goes the other way: an update-state event sent to the main window
 * sets the text of the tray's Install item or takes the item away. The two update items start a
 * check that may end later, so their tests poll for the lines and wait for the checking flag to
 * drop before they put the updater settings back. The last test pins the order, ids and texts of
 * the items.
 */
#include "app/tray_menu.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/app_support.h"
#include "support/test_support.h"
#include "updater/check.h"
#include "updater/runtime.h"

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tovik::app {
namespace {

struct MenuCase {
    const char* id;
    std::vector<std::string> calls;
};

TEST(TrayMenu, EachItemRunsItsAction) {
    // Ids must match exactly: "Quit" with a capital, an empty id and an id that no item has all do
    // nothing.
    const MenuCase cases[] = {
        {"open", {"show"}}, {"quit", {"exit 0"}}, {"Quit", {}}, {"", {}}, {"tray", {}},
    };
    for (const auto& c : cases) {
        // Declared before the windows and so destroyed after them, since their callbacks hold
        // references to it.
        std::vector<std::string> calls;
        std::shared_ptr<test::TestWindows> test_windows = std::make_shared<test::TestWindows>();
        auto app = test::app_with_windows(test_windows);
        test_windows->on_show = [&] { calls.push_back("show"); };
        test_windows->on_exit = [&](int code) { calls.push_back("exit " + std::to_string(code)); };
        // No case expects an emit; recording it makes a stray one fail the comparison.
        test_windows->on_emit = [&](std::string_view window, std::string_view event, const core::Json& payload) {
            calls.push_back("emit " + std::string(window) + " " + std::string(event) + " " + payload.dump());
        };
        on_tray_menu(app, c.id);
        EXPECT_EQ(calls, c.calls) << c.id;
    }
}

using TrayUpdates = test::DataDirTest;

// The item opens the Updates panel and starts a check; without a feed address it fails at once.
TEST_F(TrayUpdates, OpensTheUpdatesPanelAndStartsACheck) {
    // Has to come before the click, as the check which that starts depends on these settings.
    updater::set_updater_settings({{}, "", "passive"});
    auto windows = std::make_shared<test::TestWindows>();
    auto app = test::app_with_windows(windows);
    on_tray_menu(app, "updates");
    std::vector<std::string> lines;
    // The check's lines may come after on_tray_menu returns. This waits up to 1000 rounds of 5 ms,
    // at least 5 seconds; if the lines still fall short, the size assertion below reports it and
    // keeps lines[3] from being read.
    for (int i = 0; i < 1000; ++i) {
        lines = windows->lines();
        if (lines.size() >= 4) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(lines.size(), 4u);
    // The order matters: the window is shown, then sent to its settings page, and only then do the
    // check's states arrive, the failure last.
    EXPECT_EQ(lines[0], "show");
    EXPECT_EQ(lines[1], "emit main go [\"settings\",\"basic\"]");
    EXPECT_THAT(lines[2], ::testing::StartsWith("emit main update-state "));
    EXPECT_THAT(lines[3], ::testing::HasSubstr("\"failed\":true"));
    // The failure line can be seen while the flag is still up. Waiting for it to drop keeps the
    // settings from changing under a running check.
    for (int i = 0; i < 1000 && updater::checking_flag().load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    updater::set_updater_settings(updater::builtin_updater_settings());
}

// Install with nothing held: a check first (here failing at once without a feed address), as the
// page's Install does; nothing shows the window.
TEST_F(TrayUpdates, InstallChecksFirstWhenNothingIsHeld) {
    updater::set_updater_settings({{}, "", "passive"});
    auto windows = std::make_shared<test::TestWindows>();
    auto app = test::app_with_windows(windows);
    on_tray_menu(app, "install");
    std::vector<std::string> lines;
    for (int i = 0; i < 1000; ++i) {
        lines = windows->lines();
        if (lines.size() >= 2) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Two lines against four for "updates": neither the show nor the "go" event is sent.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_THAT(lines[0], ::testing::StartsWith("emit main update-state "));
    EXPECT_THAT(lines[1], ::testing::HasSubstr("\"failed\":true"));
    for (int i = 0; i < 1000 && updater::checking_flag().load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    updater::set_updater_settings(updater::builtin_updater_settings());
}

// Every "update-state" sent to the main window sets the tray's Install item.
TEST(TrayMenu, InstallItemFollowsTheUpdateState) {
    // The item has a text when ready holds a version that is a string and waitReason is null or
    // absent. A version given as the number 3, or a payload that is an array such as [1], clears
    // the item instead of raising an error.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {R"({"ready":{"version":"0.3.0"},"waitReason":null})", "Install Tovik 0.3.0"},
        {R"({"ready":{"version":"0.3.0"}})", "Install Tovik 0.3.0"},
        {R"({"ready":null,"waitReason":null})", std::nullopt},
        {R"({"ready":{"version":"0.3.0"},"waitReason":"Finish your zib first."})", std::nullopt},
        {R"({"ready":{"version":3}})", std::nullopt},
        {R"([1])", std::nullopt},
    };
    for (const auto& [state, text] : cases) {
        auto windows = std::make_shared<test::TestWindows>();
        // Starting from an old text makes the nullopt cases prove that the item was cleared, not
        // just never set.
        windows->show_tray_install("stale");
        windows->emit_to_main("update-state", core::OrderedJson::parse(state));
        EXPECT_EQ(windows->tray_install(), text) << state;
        // The one line is the emit itself; changes to the tray item are not recorded as lines.
        EXPECT_EQ(windows->lines().size(), 1u) << state;
    }
    auto windows = std::make_shared<test::TestWindows>();
    windows->emit_to_main("go", core::OrderedJson::array({"settings", "basic"}));
    EXPECT_EQ(windows->tray_install(), std::nullopt);
}

TEST(TrayMenu, ItemsInOrderWithTheirTexts) {
    // Ends the test on a wrong count before the entries are indexed.
    ASSERT_EQ(kTrayItems.size(), 4u);
    EXPECT_EQ(kTrayItems[0].id, "open");
    EXPECT_EQ(kTrayItems[0].text, "Open Tovik");
    EXPECT_EQ(kTrayItems[1].id, "install");
    EXPECT_EQ(kTrayItems[1].text, "Install Update");
    EXPECT_EQ(kTrayItems[2].id, "updates");
    // The three escaped bytes are the UTF-8 form of the ellipsis, U+2026, so the comparison does
    // not depend on how the source file is encoded.
    EXPECT_EQ(kTrayItems[2].text, "Check for Updates\xE2\x80\xA6");
    EXPECT_EQ(kTrayItems[3].id, "quit");
    EXPECT_EQ(kTrayItems[3].text, "Quit Tovik");
}

}  // namespace
}  // namespace tovik::app
