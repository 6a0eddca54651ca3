#include "account/sync_schedule.h"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <system_error>
#include <string>
#include <vector>

#include "account/session.h"
#include "account/sync_exchange.h"
#include "account/sync_state.h"
#include "settings/config.h"
#include "core/log.h"
#include "core/process_state.h"
#include "core/tasks.h"
#include "core/time.h"

namespace tovik::account {

namespace {

using core::Json;

std::atomic<bool> g_busy{false};

// The waiting one-shot threads sleep here and wake early when a newer request cancels them. Never
// destroyed: a one-shot thread may still wait on it while the process ends.
struct OneShots {
    std::mutex mutex;
    std::condition_variable wake;
    std::atomic<std::uint64_t> generation{0};
    std::atomic<int> running{0};  // one-shot threads not yet ended
    bool ended = false;           // end_scheduled_syncs ran: no request is taken any more
};

OneShots& one_shots() {
    static OneShots* shared = new OneShots();
    return *shared;
}

}  // namespace

void stamp_changed_settings(const std::shared_ptr<SyncNeeds>& app, const settings::Config& old,
                            const settings::Config& now) {
    if (stamps_muted()) return;
    std::vector<std::string> changed;
    for (std::string_view name : kSyncedKeys) {
        auto index = settings::config_field_index(name);
        if (!index || !settings::config_field_equal(old, now, *index)) changed.emplace_back(name);
    }
    if (changed.empty()) return;
    const core::SystemTime at = core::now();
    with_sync_state([&](State& state) {
        for (const auto& key : changed) state.stamps[key] = at;
    });
    schedule_sync(app, kSyncAfterChange);
}

void schedule_sync(const std::shared_ptr<SyncNeeds>& app, std::chrono::milliseconds delay) {
    OneShots& shots = one_shots();
    std::uint64_t mine = 0;
    {
        std::lock_guard lock(shots.mutex);
        if (shots.ended) return;
        mine = shots.generation.fetch_add(1) + 1;
        shots.running.fetch_add(1);
    }
    shots.wake.notify_all();
    auto started = core::start_detached("sync-soon", [app, delay, mine, &shots] {
        bool cancelled = false;
        {
            std::unique_lock lock(shots.mutex);
            cancelled = shots.wake.wait_for(lock, delay, [&] { return shots.generation.load() != mine; });
        }
        if (!cancelled) sync_if_signed_in(*app);
        shots.running.fetch_sub(1);
    });
    if (!started) shots.running.fetch_sub(1);
}

namespace {

// Cancels every waiting request and waits until no one-shot thread or pass runs.
void cancel_and_wait(bool end) {
    OneShots& shots = one_shots();
    {
        std::lock_guard lock(shots.mutex);
        shots.generation.fetch_add(1);
        if (end) shots.ended = true;
    }
    shots.wake.notify_all();
    while (shots.running.load() > 0 || g_busy.load()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

// No waiting one-shot sync is left, and no one-shot thread or pass runs on.
void cancel_scheduled_syncs() { cancel_and_wait(false); }

[[maybe_unused]] const bool kCancelScheduledSyncs =
    core::register_process_state(core::ProcessState::Threads, cancel_scheduled_syncs);

}  // namespace

void end_scheduled_syncs() { cancel_and_wait(true); }

std::uint64_t sync_generation() { return one_shots().generation.load(); }

bool sync_if_signed_in(SyncNeeds& app) {
    auto user = current_user();
    if (!user) return false;
    if (g_busy.exchange(true)) return false;
    auto ran = run_sync(app, user->id);
    g_busy.store(false);
    if (!ran) core::log_line("sync: " + core::log_safe(ran.error()));
    return true;
}

SyncThread::SyncThread(std::shared_ptr<SyncNeeds> app, std::chrono::milliseconds period)
    : thread_("sync", std::chrono::milliseconds(0), period, [app = std::move(app)] { sync_if_signed_in(*app); }) {}

void SyncThread::stop() { thread_.stop(); }

namespace {

// The thread "sync" of this process: it runs until the process ends (core::end_process); only the
// tests' reset stops it.
struct SyncThreadSlot {
    std::mutex mutex;
    std::unique_ptr<SyncThread> thread;
};

SyncThreadSlot& sync_thread_slot() {
    static SyncThreadSlot slot;
    return slot;
}

}  // namespace

void start_sync_thread(const std::shared_ptr<SyncNeeds>& app, std::chrono::milliseconds period) {
    auto& slot = sync_thread_slot();
    std::lock_guard guard(slot.mutex);
    if (slot.thread) return;
    std::optional<core::SystemTime> last;
    with_sync_state([&](State& state) { last = state.lastSync; });
    set_last_sync(last);
    try {
        slot.thread = std::make_unique<SyncThread>(app, period);
    } catch (const std::system_error&) {
        std::fputs("sync thread\n", stderr);
        std::abort();
    }
}

namespace {

// The thread "sync" stops (waiting for a running pass), so that start_sync_thread starts it anew.
void stop_sync_thread() {
    std::unique_ptr<SyncThread> thread;
    {
        auto& slot = sync_thread_slot();
        std::lock_guard guard(slot.mutex);
        thread = std::move(slot.thread);
    }
    thread.reset();
}

[[maybe_unused]] const bool kStopSyncThread =
    core::register_process_state(core::ProcessState::Threads, stop_sync_thread);

}  // namespace

}  // namespace tovik::account
