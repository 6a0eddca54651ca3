/*
 * Ties the focus event to the Google refresh: the listener holds the application weakly, locks it
 * for each event and does nothing once it is gone.
 */
#include "app/main_window_focus.h"

#include <memory>
#include <string>

#include "app/todo_needs_app.h"
#include "todos/todo_google.h"

namespace tovik::app {

void on_main_window_focus(const AppHandle& app) { (void)todos::refresh_google_on_focus(make_todo_needs(app)); }

void listen_main_window_focus(const AppHandle& app) {
    std::weak_ptr<App> weak = app;
    app->app_events->listen(std::string(kMainWindowFocusEvent), [weak](const core::Json&) {
        if (auto strong = weak.lock()) on_main_window_focus(strong);
    });
}

}  // namespace tovik::app
