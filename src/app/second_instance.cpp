/*
 * Routes what reaches the running instance from outside: a second start's arguments and two
 * application events. on_second_instance doesn't hand a deep link to the sign-in itself but emits
 * it as an event, so listen_deep_links must have registered its listener first. Both listeners
 * hold the application weakly, so a registration doesn't keep it alive.
 */
#include "app/second_instance.h"

#include <memory>

#include "account/sign_in.h"
#include "app/account_needs_app.h"
#include "app/dictation_needs_app.h"
#include "app/deep_link.h"
#include "startup/startup_file.h"
#include "app/tray_menu.h"
#include "dictation/speech_model.h"

namespace tovik::app {

void on_second_instance(const AppHandle& app, const std::vector<std::string>& args) {
    if (args.size() == 2 && args[1] == kInstallUpdateOption) {
        app->show_main_window();
        app->emit("main", "go", core::Json::array({"settings", "basic"}));
        on_tray_menu(app, "install");
        return;
    }
    const auto link = deep_link_of(args);
    if (link) app->app_events->emit(kDeepLinkEvent, core::Json::array({*link}));
    // With a link announced and no other argument taken, the loop runs out and the main window is
    // still shown.
    for (std::size_t i = 0; i < args.size(); ++i) {
        // The announced link (the one argument after the path) went to the sign-in through the event.
        if (link && i == 1) continue;
        if (account::handle_sign_in_link(*make_account_needs(app), args[i])) return;
    }
    app->show_main_window();
}

void handle_deep_link_urls(const AppHandle& app, const core::Json& payload) {
    if (!payload.is_array()) return;
    // The whole array is checked before any URL is offered, so one number among the texts means
    // that none is handled.
    for (const auto& url : payload) {
        if (!url.is_string()) return;
    }
    for (const auto& url : payload)
        account::handle_sign_in_link(*make_account_needs(app), url.get_ref<const std::string&>());
}

void listen_deep_links(const AppHandle& app) {
    std::weak_ptr<App> weak = app;
    app->app_events->listen(std::string(kDeepLinkEvent), [weak](const core::Json& payload) {
        if (auto strong = weak.lock()) handle_deep_link_urls(strong, payload);
    });
}

void listen_start_anyway(const AppHandle& app) {
    std::weak_ptr<App> weak = app;
    app->app_events->listen(std::string(kStartAnywayEvent), [weak](const core::Json&) {
        // The count goes back to 0 even when the application is already gone; only the model
        // install needs the handle.
        startup::reset_start_attempts();
        if (auto strong = weak.lock()) dictation::spawn_speech_model_install(make_dictation_needs(strong));
    });
}

}  // namespace tovik::app
