#include "app/second_instance.h"

#include <memory>

#include "app/deep_link.h"
#include "app/startup_notes.h"

namespace tovik::app {

void on_second_instance(const AppHandle& app, const std::vector<std::string>& args) {
    if (auto link = deep_link_of(args)) {
        app->app_events->emit(kDeepLinkEvent, core::Json::array({*link}));
    }
    app->show_main_window();
}

void listen_start_anyway(const AppHandle& app) {
    app->app_events->listen(std::string(kStartAnywayEvent), [](const core::Json&) {
        reset_start_attempts();
        // The speech model's install or load starts again here, once that subsystem is built.
    });
}

}  // namespace tovik::app
