// When the settings sync runs: change stamps after each settings change, the debounced one-shot
// request, the thread "sync" (a pass at start and every 600 s) and the guard that keeps passes from
// overlapping.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "account/sync_pass.h"
#include "core/tasks.h"
#include "settings/config.h"

namespace tovik::account {

inline constexpr std::chrono::seconds kSyncPeriod{600};
inline constexpr std::chrono::seconds kSyncAfterChange{3};

// The last step of every settings change handed on: stamps each synced key whose value changed with the
// current time and asks for a sync kSyncAfterChange later. Does nothing while stamps_muted() or when no
// synced key changed. Takes only the sync lock. Any thread.
void stamp_changed_settings(const std::shared_ptr<SyncNeeds>& app, const settings::Config& old,
                            const settings::Config& now);

// Asks for one pass after `delay` on a new detached thread "sync-soon" holding its own handle; a later
// request made before the delay ends cancels this one (the generation test). The thread ends after its
// wait and pass; end_scheduled_syncs ends the waiting ones. A thread that can't start is logged and the
// request dropped. Returns at once.
void schedule_sync(const std::shared_ptr<SyncNeeds>& app, std::chrono::milliseconds delay);

// Before a process that asked for syncs returns from main: cancels every waiting request, waits until
// no one-shot thread or pass runs and takes no request after, so no sync thread runs while statics are
// torn down.
void end_scheduled_syncs();

// How many requests schedule_sync has taken so far.
std::uint64_t sync_generation();

// One pass for the signed-in user unless nobody is signed in or a pass is already running (then the
// request is dropped). A failed pass is logged as "sync: {error}". Answers whether a pass ran.
bool sync_if_signed_in(SyncNeeds& app);

// The thread "sync" (a core::RepeatingThread): a pass at once, then one `period` after the end of each,
// until stop() or destruction, which wait for a running pass.
class SyncThread {
public:
    explicit SyncThread(std::shared_ptr<SyncNeeds> app, std::chrono::milliseconds period = kSyncPeriod);

    void stop();

private:
    core::RepeatingThread thread_;
};

// Setup, once: loads the sync state (rewriting sync.json at once), hands its last sync to the account
// status and starts the thread "sync" (a pass at once, then one `period` after the end of each) for the
// life of the process; it ends with the process (core::end_process). Later calls do nothing. Ends the program with
// "sync thread" when the thread can't be started.
void start_sync_thread(const std::shared_ptr<SyncNeeds>& app, std::chrono::milliseconds period = kSyncPeriod);

}  // namespace tovik::account
