#include "app/account_needs_app.h"

#include <chrono>

#include "account/sync_schedule.h"
#include "account/sync_state.h"
#include "app/open_link.h"
#include "app/settings_needs_app.h"

namespace tovik::app {

namespace {

class AppAccountNeeds final : public account::AccountNeeds {
public:
    explicit AppAccountNeeds(AppHandle app) : app_(std::move(app)) {}

    core::MainWindow& main_window() override { return *app_->main_window(); }
    std::expected<void, std::string> open_in_browser(std::string_view url) override { return open_link_in_browser(url); }
    void sync_now() override { account::schedule_sync(make_sync_needs(app_), std::chrono::milliseconds(0)); }
    void reset_sync_state() override { account::reset_sync_state(); }

private:
    const AppHandle app_;
};

class AppSyncNeeds final : public account::SyncNeeds {
public:
    explicit AppSyncNeeds(const AppHandle& app) : app_(app), settings_(make_settings_needs(app)) {}

    core::MainWindow& main_window() override { return *app_->main_window(); }
    settings::SettingsNeeds& settings_needs() override { return *settings_; }

private:
    const AppHandle app_;
    const std::shared_ptr<settings::SettingsNeeds> settings_;
};

}  // namespace

std::shared_ptr<account::AccountNeeds> make_account_needs(const AppHandle& app) {
    return std::make_shared<AppAccountNeeds>(app);
}

std::shared_ptr<account::SyncNeeds> make_sync_needs(const AppHandle& app) { return std::make_shared<AppSyncNeeds>(app); }

}  // namespace tovik::app
