#include "app/tray_menu.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace tovik::app {
namespace {

struct MenuCase {
    const char* id;
    std::vector<std::string> calls;
};

TEST(TrayMenu, EachItemRunsItsAction) {
    const MenuCase cases[] = {
        {"open", {"show"}},
        {"updates", {"show", "emit main go [\"settings\",\"basic\"]", "check"}},
        {"quit", {"exit 0"}},
        {"Quit", {}},
        {"", {}},
        {"tray", {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> calls;
        auto app = std::make_shared<App>();
        app->show_main_window = [&] { calls.push_back("show"); };
        app->exit_app = [&](int code) { calls.push_back("exit " + std::to_string(code)); };
        app->emit = [&](std::string_view window, std::string_view event, const core::Json& payload) {
            calls.push_back("emit " + std::string(window) + " " + std::string(event) + " " + payload.dump());
        };
        app->check_for_updates = [&](const AppHandle&) { calls.push_back("check"); };
        on_tray_menu(app, c.id);
        EXPECT_EQ(calls, c.calls) << c.id;
    }
}

TEST(TrayMenu, ItemsInOrderWithTheirTexts) {
    ASSERT_EQ(kTrayItems.size(), 3u);
    EXPECT_EQ(kTrayItems[0].id, "open");
    EXPECT_EQ(kTrayItems[0].text, "Open Tovik");
    EXPECT_EQ(kTrayItems[1].id, "updates");
    EXPECT_EQ(kTrayItems[1].text, "Check for Updates\xE2\x80\xA6");
    EXPECT_EQ(kTrayItems[2].id, "quit");
    EXPECT_EQ(kTrayItems[2].text, "Quit Tovik");
}

}  // namespace
}  // namespace tovik::app
