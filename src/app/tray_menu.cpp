/*
 * Turns a chosen tray item's id into calls on the application, its main window and the updater.
 */
#include "app/tray_menu.h"

#include "core/tasks.h"
#include "updater/check.h"
#include "updater/updater.h"

namespace tovik::app {

void open_updates_and_check(const AppHandle& app) {
    app->show_main_window();
    app->emit("main", "go", core::Json::array({"settings", "basic"}));
    updater::start_check_task(app->main_window());
}

void on_tray_menu(const AppHandle& app, std::string_view id) {
    if (id == "updates") {
        open_updates_and_check(app);
    } else if (id == "install") {
        // The worker captures the handle by value, because app is only a reference and may be gone
        // when the task runs.
        core::run_on_worker([main_window = app->main_window()] { updater::press_install(main_window); });
    } else if (id == "open") {
        app->show_main_window();
    } else if (id == "quit") {
        app->main_window()->exit_program(0);
    }
}

}  // namespace tovik::app
