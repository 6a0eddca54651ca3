/*
 * Records what the application asks of its windows and builds applications around that recorder.
 * The emit, show and exit calls first keep a line and then run the test's hook, if one is set; the
 * tray text is stored apart under the same mutex.
 */
#include "support/app_support.h"

#include "app/wiring.h"

#include <utility>

namespace tovik::test {

void TestWindows::keep(std::string line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
}

void TestWindows::emit(std::string_view window, std::string_view event, const core::OrderedJson& payload) {
    // keep() has released the mutex by the time the hook runs, so a hook may call lines() or
    // take() without a deadlock.
    keep("emit " + std::string(window) + " " + std::string(event) + " " + payload.dump());
    if (on_emit) on_emit(window, event, payload);
}

void TestWindows::show_main_window() {
    keep("show");
    if (on_show) on_show();
}

void TestWindows::show_tray_install(const std::optional<std::string>& text) {
    std::lock_guard lock(mutex_);
    tray_install_ = text;
}

std::optional<std::string> TestWindows::tray_install() {
    std::lock_guard lock(mutex_);
    return tray_install_;
}

void TestWindows::exit_program(int code) {
    keep("exit " + std::to_string(code));
    if (on_exit) on_exit(code);
}

std::vector<std::string> TestWindows::lines() {
    std::lock_guard lock(mutex_);
    return lines_;
}

app::AppHandle app_with_windows(std::shared_ptr<TestWindows> windows) {
    auto app = std::make_shared<app::App>();
    app->install_windows(std::move(windows));
    return app;
}

std::vector<std::string> TestWindows::take() {
    std::lock_guard lock(mutex_);
    // Reading and emptying happen under one lock, so a line added by another thread shows up in
    // exactly one take().
    return std::exchange(lines_, {});
}

TestApp make_test_app() {
    TestApp made;
    made.app = std::make_shared<app::App>();
    made.app->install_windows(made.windows);
    // This scheduler drops the function it is given, so work delayed through it never runs.
    const auto later = [](std::chrono::milliseconds, std::function<void()>) {};
    app::install_side_surface(made.app, made.side, later);
    return made;
}

}  // namespace tovik::test
