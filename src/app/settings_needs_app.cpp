/*
 * Joins the settings and the settings sync to the running program through two adapters.
 * AppSettingsNeeds forwards each call to the subsystem concerned, and AppSyncNeeds owns one of
 * these, so a synced change takes the same path as a local one. The way back, stamping changed
 * settings, builds a sync adapter for that one call; storing it instead would make the two own
 * each other.
 */
#include "app/settings_needs_app.h"

#include "account/sync_schedule.h"
#include "account/sync_state.h"
#include "app/local_model_link.h"
#include "app/todo_needs_app.h"
#include "dictation/key_settings.h"
#include "history/history.h"
#include "tidy/local_model_state.h"
#include "todos/todo_pass.h"

namespace tovik::app {

namespace {

class AppSettingsNeeds final : public settings::SettingsNeeds {
public:
    explicit AppSettingsNeeds(AppHandle app) : app_(std::move(app)) {}

    void apply_key_settings(const settings::Config& config) override { dictation::apply_key_settings(config); }

    // Clearing is saving an empty history, so a failed write comes back as the error.
    std::expected<void, std::string> clear_history() override { return history::save_history({}); }

    void start_local_model() override {
        // The listener keeps the handle for the life of the process (only the first registration counts).
        process_local_model().start([app = app_](const tidy::LocalModelState& state) {
            app->emit("main", "local-model-state", core::Json(tidy::local_model_state_json(state)));
        });
    }

    void stop_local_model() override { process_local_model().unload(); }

    void backfill_todos() override { todos::backfill_todos(make_todo_needs(app_)); }

    void stamp_changed_settings(const settings::Config& old, const settings::Config& now) override {
        account::stamp_changed_settings(make_sync_needs(app_), old, now);
    }

    void reset_sync_state() override { account::reset_sync_state(); }

private:
    const AppHandle app_;
};

class AppSyncNeeds final : public account::SyncNeeds {
public:
    explicit AppSyncNeeds(const AppHandle& app) : app_(app), settings_(make_settings_needs(app)) {}

    // The main window must exist by the time this is called, since the pointer is dereferenced
    // unchecked.
    core::MainWindow& main_window() override { return *app_->main_window(); }
    settings::SettingsNeeds& settings_needs() override { return *settings_; }

private:
    const AppHandle app_;
    const std::shared_ptr<settings::SettingsNeeds> settings_;
};

}  // namespace

std::shared_ptr<settings::SettingsNeeds> make_settings_needs(const AppHandle& app) {
    return std::make_shared<AppSettingsNeeds>(app);
}

std::shared_ptr<account::SyncNeeds> make_sync_needs(const AppHandle& app) {
    return std::make_shared<AppSyncNeeds>(app);
}

}  // namespace tovik::app
