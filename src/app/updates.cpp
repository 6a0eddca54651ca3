/*
 * Serves the updater's requests by passing them to one App. Both factories build the same adapter
 * and differ only in whether it also holds a handle that keeps the App alive.
 */
#include "app/updates.h"

namespace tovik::app {

namespace {

class AppUpdaterNeeds : public updater::UpdaterNeeds {
public:
    AppUpdaterNeeds(App& app, AppHandle keep) : app_(app), keep_(std::move(keep)) {}

    void emit_to_main(std::string_view event, const core::Json& payload) override { app_.emit("main", event, payload); }
    std::optional<bool> main_window_visible() override { return app_.main_window_visible(); }
    void show_main_window() override { app_.show_main_window(); }
    void exit_program(int code) override { app_.exit_app(code); }

private:
    // Calls go through this reference in both forms; keep_ is there for ownership alone.
    App& app_;
    AppHandle keep_;  // none for the non-owning form
};

}  // namespace

std::shared_ptr<updater::UpdaterNeeds> updater_needs(const AppHandle& app) {
    // app must not be null: it is dereferenced here.
    return std::make_shared<AppUpdaterNeeds>(*app, app);
}

std::shared_ptr<updater::UpdaterNeeds> updater_needs_of(App& app) {
    return std::make_shared<AppUpdaterNeeds>(app, nullptr);
}

}  // namespace tovik::app
