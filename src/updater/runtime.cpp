/*
 * Keeps the updater's in-memory state and builds the status record sent to the page. Flags and the
 * phase are atomics, while the zib end, the held update and the hand-install command each have a
 * mutex of their own; no function here holds two of them at once. set_zib_phase drives the phase:
 * it stores the new value, updates the at-login flag or the end times, then emits a fresh status.
 * A reset registered with the process state puts everything back to its starting values.
 */
#include "updater/runtime.h"

#include <mutex>

#include "core/mono_clock.h"
#include "core/process_state.h"
#include "platform/platform.h"
#include "platform/update_target.h"
#include "updater/state_files.h"

namespace tovik::updater {

namespace {

std::atomic<bool> checking{false};
std::atomic<bool> failed{false};
std::atomic<bool> at_login{false};
std::atomic<bool> installed{false};
std::atomic<std::uint8_t> phase{0};

std::mutex last_zib_mutex;
std::uint64_t last_zib_end_seconds = 0;
std::optional<core::MonoTime> last_zib_end_at;  // the same moment on the monotonic clock

std::mutex pending_mutex;
std::optional<PendingUpdate> pending;

std::mutex hand_install_mutex;
std::optional<std::string> hand_install_command;

// Values above 3 read as None, so the bound has to grow with ZibPhase: a new phase 4 would
// otherwise look like no zib at all.
ZibPhase phase_of(std::uint8_t value) { return value <= 3 ? static_cast<ZibPhase>(value) : ZibPhase::None; }

}  // namespace

std::string running_version() { return TOVIK_VERSION; }

std::atomic<bool>& checking_flag() { return checking; }
std::atomic<bool>& failed_flag() { return failed; }
std::atomic<bool>& at_login_flag() { return at_login; }
std::atomic<bool>& installed_flag() { return installed; }

ZibPhase zib_phase() { return phase_of(phase.load()); }
bool zib_under_way() { return zib_phase() != ZibPhase::None; }

std::uint64_t last_zib_end() {
    std::lock_guard lock(last_zib_mutex);
    return last_zib_end_seconds;
}

std::optional<std::uint64_t> seconds_since_zib() {
    std::lock_guard lock(last_zib_mutex);
    if (!last_zib_end_at) return std::nullopt;
    // The cast drops fractions, so 59.9 seconds counts as 59. The count runs from the last end
    // even while another zib is under way.
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(core::elapsed_between(*last_zib_end_at, core::mono_now()))
            .count());
}

bool install_waits_for_user() {
    // The launcher is asked only when the target uses a package manager; otherwise the answer is
    // false straight away.
    return platform::update_target().package_manager && platform::current().launcher->install_asks_password();
}

std::optional<std::string> hand_install() {
    std::lock_guard lock(hand_install_mutex);
    return hand_install_command;
}

void set_hand_install(std::optional<std::string> command) {
    std::lock_guard lock(hand_install_mutex);
    hand_install_command = std::move(command);
}

// The answer holds only for the moment of the lock. take_pending is what claims the update, so
// callers must still handle an empty result from it.
bool pending_held() {
    std::lock_guard lock(pending_mutex);
    return pending.has_value();
}

std::optional<std::string> pending_version() {
    std::lock_guard lock(pending_mutex);
    if (!pending) return std::nullopt;
    return pending->update.version;
}

void put_pending(PendingUpdate update) {
    // Declared outside the locked block so that a replaced update, with its whole installer in
    // memory, is destroyed after the mutex is released.
    std::optional<PendingUpdate> old;
    {
        std::lock_guard lock(pending_mutex);
        old = std::move(pending);
        pending = std::move(update);
    }
}

std::optional<PendingUpdate> take_pending() {
    std::lock_guard lock(pending_mutex);
    std::optional<PendingUpdate> out = std::move(pending);
    // A moved-from optional still holds a value, so without this reset pending_held would go on
    // answering true. Of two threads taking at once, one gets the update and the other none.
    pending.reset();
    return out;
}

std::optional<std::string> wait_reason(ZibPhase p) {
    switch (p) {
        case ZibPhase::Talking:
            return "Finish your zib first. You're talking.";
        case ZibPhase::HandsFree:
            return "Finish your zib first. Hands-free is on.";
        case ZibPhase::Tidying:
            return "Finish your zib first. Tovik is tidying it.";
        case ZibPhase::None:
            break;
    }
    return std::nullopt;
}

// Each value is read in turn under its own lock or atomic, so the record is not one snapshot of a
// single instant. The first call may read updates.json from disk through load_saved.
core::OrderedJson current_update_state() {
    const Saved saved = load_saved();
    core::OrderedJson state = core::OrderedJson::object();
    state["version"] = running_version();
    state["isRelease"] = true;
    state["checking"] = checking.load();
    state["failed"] = failed.load();
    if (saved.ready) {
        state["ready"] = core::OrderedJson{
            {"version", saved.ready->version}, {"critical", saved.ready->critical}, {"notes", saved.ready->notes}};
    } else {
        state["ready"] = nullptr;
    }
    const auto reason = wait_reason(zib_phase());
    state["waitReason"] = reason ? core::OrderedJson(*reason) : core::OrderedJson(nullptr);
    state["lastChecked"] = saved.last_checked ? core::OrderedJson(*saved.last_checked) : core::OrderedJson(nullptr);
    state["asksPassword"] = install_waits_for_user();
    const auto by_hand = hand_install();
    state["handInstall"] = by_hand ? core::OrderedJson(*by_hand) : core::OrderedJson(nullptr);
    return state;
}

void emit_update_state(core::MainWindow& main_window) {
    main_window.emit_to_main("update-state", current_update_state());
}

void set_zib_phase(core::MainWindow& main_window, ZibPhase new_phase) {
    // The exchange stores and compares in one step: when two threads report the same new phase,
    // just one sees a change and sends the event.
    const std::uint8_t old = phase.exchange(static_cast<std::uint8_t>(new_phase));
    if (old == static_cast<std::uint8_t>(new_phase)) return;
    // Talking to Tidying is a change but not an end; the end is recorded only on reaching None.
    // Wall-clock seconds serve last_zib_end, the monotonic time serves seconds_since_zib.
    if (new_phase != ZibPhase::None) {
        at_login.store(false);
    } else {
        std::lock_guard lock(last_zib_mutex);
        last_zib_end_seconds = unix_now();
        last_zib_end_at = core::mono_now();
    }
    emit_update_state(main_window);
}

namespace {

// A program that starts again: flags false, slot empty, phase None, last zib end 0.
void forget_runtime() {
    checking.store(false);
    failed.store(false);
    at_login.store(false);
    installed.store(false);
    // Stored directly rather than through set_zib_phase, which would record a zib end and send an
    // event.
    phase.store(0);
    {
        std::lock_guard lock(last_zib_mutex);
        last_zib_end_seconds = 0;
        last_zib_end_at.reset();
    }
    set_hand_install(std::nullopt);
    std::lock_guard lock(pending_mutex);
    pending.reset();
}

// Initialising this constant is what registers the reset, before anything here is called; its
// value is not used.
[[maybe_unused]] const bool kForgetRuntime = core::register_process_state(core::ProcessState::Stores, forget_runtime);

}  // namespace

}  // namespace tovik::updater
