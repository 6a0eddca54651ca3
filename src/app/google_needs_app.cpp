/*
 * Serves the Google connection by forwarding to the application handle and to
 * open_link_in_browser; the class stays local, so make_google_needs is the way to get one.
 */
#include "app/google_needs_app.h"

#include "app/open_link.h"

namespace tovik::app {

namespace {

class AppGoogleNeeds final : public google::GoogleNeeds {
public:
    explicit AppGoogleNeeds(AppHandle app) : app_(std::move(app)) {}

    core::MainWindow& main_window() override { return *app_->main_window(); }
    std::expected<void, std::string> open_in_browser(std::string_view url) override {
        return open_link_in_browser(url);
    }

private:
    const AppHandle app_;
};

}  // namespace

google::GoogleNeedsHandle make_google_needs(const AppHandle& app) { return std::make_shared<AppGoogleNeeds>(app); }

}  // namespace tovik::app
