#include "app/tray_menu.h"

#include <gtest/gtest.h>

#include "support/app_support.h"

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
        {"updates", {"show", "emit main go [\"settings\",\"basic\"]"}},
        {"quit", {"exit 0"}},
        {"Quit", {}},
        {"", {}},
        {"tray", {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> calls;
        std::shared_ptr<test::TestWindows> test_windows = std::make_shared<test::TestWindows>();
        auto app = test::app_with_windows(test_windows);
        test_windows->on_show = [&] { calls.push_back("show"); };
        test_windows->on_exit = [&](int code) { calls.push_back("exit " + std::to_string(code)); };
        test_windows->on_emit = [&](std::string_view window, std::string_view event, const core::Json& payload) {
            calls.push_back("emit " + std::string(window) + " " + std::string(event) + " " + payload.dump());
        };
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
