#include "app/moment_needs_app.h"

#include <mutex>

#include "moments/moments_scan.h"

namespace tovik::app {

namespace {

class AppMomentNeeds final : public moments::MomentNeeds {
public:
    explicit AppMomentNeeds(const AppHandle& app) : app_(app) {}

    void moments_changed() override {
        if (auto app = app_.lock()) app->emit("main", "moments-changed", core::Json());
    }

private:
    std::weak_ptr<App> app_;
};

}  // namespace

std::shared_ptr<moments::MomentNeeds> make_moment_needs(const AppHandle& app) {
    return std::make_shared<AppMomentNeeds>(app);
}

void start_moments_thread(const AppHandle& app) {
    static std::once_flag once;
    std::call_once(once, [&] {
        // Never destroyed, so never joined: quitting does not wait for a scan's model call to end.
        static auto* thread = new moments::MomentsThread(make_moment_needs(app));
        (void)thread;
    });
}

}  // namespace tovik::app
