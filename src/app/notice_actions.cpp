#include "app/notice_actions.h"

#include "platform/platform.h"

namespace tovik::app {

namespace {

void open_settings(platform::SettingsPage page) {
    if (auto& launcher = platform::current().launcher) (void)launcher->open_settings_page(page);
}

}  // namespace

NoticeAction open_sound_settings() {
    return [] { open_settings(platform::SettingsPage::Sound); };
}

NoticeAction open_microphone_settings() {
    return [] { open_settings(platform::SettingsPage::Microphone); };
}

NoticeAction open_main(const AppHandle& app) {
    return [app] { app->show_main_window(); };
}

NoticeAction open_after_stop(const AppHandle& app) {
    return [app] {
        app->show_main_window();
        app->app_events->emit("start-anyway", nullptr);
    };
}

NoticeAction send_start_report(const AppHandle& app) {
    return [app] {
        if (auto& launcher = platform::current().launcher) (void)launcher->open_url(kFeedbackBoardUrl);
        app->app_events->emit("start-anyway", nullptr);
    };
}

NoticeAction show_whats_new(const AppHandle& app, std::string version) {
    return [app, version = std::move(version)] {
        app->show_main_window();
        app->emit("main", "whats-new", core::Json(version));
    };
}

}  // namespace tovik::app
