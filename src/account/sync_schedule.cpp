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
#include "core/tasks.h"
#include "core/time.h"

namespace tovik::account {

namespace {

using core::Json;

std::atomic<std::uint64_t> g_generation{0};
std::atomic<bool> g_busy{false};
// The waiting one-shot threads sleep here and wake early when a newer request cancels them.
std::mutex g_wait_mutex;
std::condition_variable g_wait;
std::atomic<int> g_one_shots{0};  // one-shot threads not yet ended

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
    std::uint64_t mine = 0;
    {
        std::lock_guard lock(g_wait_mutex);
        mine = g_generation.fetch_add(1) + 1;
    }
    g_wait.notify_all();
    g_one_shots.fetch_add(1);
    std::thread([app, delay, mine] {
        bool cancelled = false;
        {
            std::unique_lock lock(g_wait_mutex);
            cancelled = g_wait.wait_for(lock, delay, [mine] { return g_generation.load() != mine; });
        }
        if (!cancelled) sync_if_signed_in(*app);
        g_one_shots.fetch_sub(1);
    }).detach();
}

void cancel_scheduled_syncs_for_tests() {
    {
        std::lock_guard lock(g_wait_mutex);
        g_generation.fetch_add(1);
    }
    g_wait.notify_all();
    while (g_one_shots.load() > 0 || g_busy.load()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

std::uint64_t sync_generation() { return g_generation.load(); }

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
    : app_(std::move(app)), period_(period) {
    thread_ = core::start_named_thread("sync", [this] { loop(); });
}

SyncThread::~SyncThread() { stop(); }

void SyncThread::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void SyncThread::loop() {
    for (;;) {
        sync_if_signed_in(*app_);
        std::unique_lock lock(mutex_);
        if (wake_.wait_for(lock, period_, [this] { return stopping_; })) return;
    }
}

void start_sync_thread(const std::shared_ptr<SyncNeeds>& app) {
    static std::once_flag once;
    std::call_once(once, [&] {
        std::optional<core::SystemTime> last;
        with_sync_state([&](State& state) { last = state.lastSync; });
        set_last_sync(last);
        // Lives until the process ends; its destructor stops the thread at exit. Without it the
        // program does not run on.
        try {
            static SyncThread thread(app);
        } catch (const std::system_error&) {
            std::fputs("sync thread\n", stderr);
            std::abort();
        }
    });
}

}  // namespace tovik::account
