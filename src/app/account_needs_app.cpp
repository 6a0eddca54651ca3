/*
 * Serves the account code from the application handle: window and browser requests are answered on
 * the calling thread, while a sync request is handed to the sync scheduler.
 */
#include "app/account_needs_app.h"

#include <chrono>

#include "account/sync_schedule.h"
#include "app/open_link.h"
#include "app/settings_needs_app.h"

namespace tovik::app {

namespace {

class AppAccountNeeds final : public account::AccountNeeds {
public:
    explicit AppAccountNeeds(AppHandle app) : app_(std::move(app)) {}

    core::MainWindow& main_window() override { return *app_->main_window(); }
    std::expected<void, std::string> open_in_browser(std::string_view url) override {
        return open_link_in_browser(url);
    }
    // Even with no delay the pass runs on its own thread, so the caller doesn't wait for it; the
    // request also cancels one still waiting.
    void sync_now() override { account::schedule_sync(make_sync_needs(app_), std::chrono::milliseconds(0)); }

private:
    const AppHandle app_;
};

}  // namespace

std::shared_ptr<account::AccountNeeds> make_account_needs(const AppHandle& app) {
    return std::make_shared<AppAccountNeeds>(app);
}

}  // namespace tovik::app
