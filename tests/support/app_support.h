// The application wired for tests: windows whose calls go to functions the test sets (recording by
// default), and the real indicator and notices on fake side windows.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "support/side_windows_fake.h"

namespace tovik::test {

class TestWindows : public app::Windows {
public:
    // Each call is also kept as a line: "emit {window} {event} {payload}", "show", "exit {code}".
    std::function<void(std::string_view window, std::string_view event, const core::Json& payload)> on_emit;
    std::function<void()> on_show;
    std::function<void(int code)> on_exit;
    // What main_window_visible answers (not kept as a line).
    std::optional<bool> visible;

    void emit(std::string_view window, std::string_view event, const core::OrderedJson& payload) override;
    void show_main_window() override;
    std::optional<bool> main_window_visible() override { return visible; }
    // Kept apart from the lines: the last text of the tray's Install item (none: hidden).
    void show_tray_install(const std::optional<std::string>& text) override;
    std::optional<std::string> tray_install();
    void exit_program(int code) override;

    std::vector<std::string> lines();
    // The lines so far, forgetting them.
    std::vector<std::string> take();

private:
    void keep(std::string line);
    std::mutex mutex_;
    std::vector<std::string> lines_;
    std::optional<std::string> tray_install_;
};

struct TestApp {
    std::shared_ptr<TestWindows> windows = std::make_shared<TestWindows>();
    std::shared_ptr<FakeSideWindows> side = std::make_shared<FakeSideWindows>();
    app::AppHandle app;
};

// An application with only these windows wired (the indicator and notices are left out).
app::AppHandle app_with_windows(std::shared_ptr<TestWindows> windows);

// An application with test windows, and the indicator and notices on fake side windows (without their
// hover thread). Every part is wired.
TestApp make_test_app();

}  // namespace tovik::test
