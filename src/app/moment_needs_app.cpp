#include "app/moment_needs_app.h"

#include <memory>
#include <mutex>

#include "core/process_state.h"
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

namespace {

// The process's one "moments" thread, once started. Never destroyed, so never joined: quitting does not
// wait for a scan's model call to end.
struct MomentsThreadSlot {
    std::mutex lock;
    std::unique_ptr<moments::MomentsThread> thread;  // guarded by lock
};

MomentsThreadSlot& moments_thread_slot() {
    static auto* slot = new MomentsThreadSlot();
    return *slot;
}

// A fresh process runs no "moments" thread: the running one stops, after the scan under way.
[[maybe_unused]] const bool kNoMomentsThread = core::register_process_state(core::ProcessState::Threads, [] {
    std::unique_ptr<moments::MomentsThread> thread;
    {
        std::lock_guard lock(moments_thread_slot().lock);
        thread.swap(moments_thread_slot().thread);
    }
});

}  // namespace

void start_moments_thread(const AppHandle& app) {
    auto& slot = moments_thread_slot();
    std::lock_guard lock(slot.lock);
    if (!slot.thread) slot.thread = std::make_unique<moments::MomentsThread>(make_moment_needs(app));
}

}  // namespace tovik::app
