#include "app/account_needs.h"

#include "app/open_link.h"

namespace tovik::app {

namespace {

class AppAccountNeeds : public account::AccountNeeds {
public:
    explicit AppAccountNeeds(AppHandle app) : app_(std::move(app)) {}

    void emit_to_main(std::string_view event, const core::Json& payload) override { app_->emit("main", event, payload); }
    std::expected<void, std::string> open_in_browser(std::string_view url) override { return open_link_in_browser(url); }
    void show_main_window() override { app_->show_main_window(); }
    // The settings sync runs its first pass after a sign-in once it is part of the program.
    void sync_now() override {}
    void reset_sync_state() override { app_->reset_sync_state(); }

private:
    AppHandle app_;
};

}  // namespace

std::shared_ptr<account::AccountNeeds> account_needs(const AppHandle& app) {
    return std::make_shared<AppAccountNeeds>(app);
}

void wire_account(const AppHandle& app) {
    // The handle owns this hook: hold it weakly so that the two don't keep each other alive.
    std::weak_ptr<App> weak = app;
    app->handle_sign_in_link = [weak](std::string_view text) {
        auto strong = weak.lock();
        if (!strong) return false;
        AppAccountNeeds needs(strong);
        return account::handle_sign_in_link(needs, text);
    };
}

}  // namespace tovik::app
