#include "platform/platform.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "core/files.h"
#include "core/process_state.h"
#include "core/tasks.h"

namespace tovik::platform {

namespace {

// The installed platform is a snapshot nobody changes: install publishes a new one in a single atomic
// store, so a reader on another thread sees the old snapshot or the new one whole, never a half-swapped
// pointer. A replaced snapshot is kept, as a reference current() gave out may still be in use (threads
// that run until the process ends keep using the facilities); the test reset lets them go.
struct Snapshots {
    std::atomic<const Platform*> installed{new Platform()};
    std::mutex replaced_lock;
    std::vector<std::unique_ptr<const Platform>> replaced;  // guarded by replaced_lock
};

// Never destroyed, for the same threads.
Snapshots& snapshots() {
    static auto* shared = new Snapshots();
    return *shared;
}

// What install replaced goes; the installed platform stays. No other thread is inside the platform then.
[[maybe_unused]] const bool kForgetReplaced = core::register_process_state(core::ProcessState::SetUps, [] {
    std::vector<std::unique_ptr<const Platform>> replaced;
    {
        std::lock_guard lock(snapshots().replaced_lock);
        replaced.swap(snapshots().replaced);
    }
});

}  // namespace

const Platform& current() { return *snapshots().installed.load(std::memory_order_acquire); }

void install(Platform platform) {
    auto fresh = std::make_unique<const Platform>(std::move(platform));
    {
        std::lock_guard lock(snapshots().replaced_lock);
        snapshots().replaced.emplace_back(snapshots().installed.exchange(fresh.release(), std::memory_order_acq_rel));
    }
    core::set_app_data_source([]() -> std::optional<core::fs::path> {
        if (const auto& folders = current().folders) return folders->app_data();
        return std::nullopt;
    });
    // What the clipboard still owes goes to the system before the process ends, and what the window in
    // front took from the desktop goes back.
    core::set_before_process_end([] {
        if (const auto& clipboard = current().clipboard) clipboard->hand_over();
        if (const auto& foreground = current().foreground) foreground->release();
    });
}

}  // namespace tovik::platform
