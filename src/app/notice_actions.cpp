/*
 * Builds the callbacks behind the application's own notice buttons; each locks its weak handle at
 * the press, and what needs the application is skipped when it is gone.
 */
#include "app/notice_actions.h"

#include "platform/platform.h"

namespace tovik::app {

// The application holds its notices, so their actions hold it weakly: a shown notice keeps no cycle.
NoticeAction open_main(const AppHandle& app) {
    return [weak = std::weak_ptr(app)] {
        if (auto app = weak.lock()) app->show_main_window();
    };
}

NoticeAction open_after_stop(const AppHandle& app) {
    return [weak = std::weak_ptr(app)] {
        auto app = weak.lock();
        if (!app) return;
        app->show_main_window();
        app->app_events->emit("start-anyway", nullptr);
    };
}

NoticeAction send_start_report(const AppHandle& app) {
    return [weak = std::weak_ptr(app)] {
        // Runs before the handle is locked, so the board needs a launcher but no living
        // application. The result is dropped.
        if (auto& launcher = platform::current().launcher) (void)launcher->open_url(kFeedbackBoardUrl);
        if (auto app = weak.lock()) app->app_events->emit("start-anyway", nullptr);
    };
}

NoticeAction show_whats_new(const AppHandle& app, std::string version) {
    return [weak = std::weak_ptr(app), version = std::move(version)] {
        auto app = weak.lock();
        if (!app) return;
        // The window is asked for first, then its page is told which version to present.
        app->show_main_window();
        app->emit("main", "whats-new", core::Json(version));
    };
}

}  // namespace tovik::app
