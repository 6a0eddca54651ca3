#include "app/second_instance.h"

#include <memory>

#include "app/deep_link.h"
#include "app/startup_notes.h"
#include "dictation/speech_model.h"

namespace tovik::app {

void on_second_instance(const AppHandle& app, const std::vector<std::string>& args) {
    if (auto link = deep_link_of(args)) {
        app->app_events->emit(kDeepLinkEvent, core::Json::array({*link}));
    }
    app->show_main_window();
}

void listen_start_anyway(const AppHandle& app) {
    std::weak_ptr<App> weak = app;
    app->app_events->listen(std::string(kStartAnywayEvent), [weak](const core::Json&) {
        reset_start_attempts();
        if (auto strong = weak.lock()) dictation::spawn_speech_model_install(strong);
    });
}

}  // namespace tovik::app
