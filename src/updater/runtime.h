// The updater's process-wide state in memory: the checking and failed flags, the update held for the
// installer, the dictation phase with the at-login flag and the last zib end, and the status record.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "core/json.h"
#include "updater/feed.h"
#include "core/main_window.h"

namespace tovik::updater {

// The dictation phase; talking, hands-free and tidying hold every install but the one on quit.
enum class ZibPhase : std::uint8_t { None = 0, Talking = 1, HandsFree = 2, Tidying = 3 };

// The version of this program ("0.2.1").
std::string running_version();

// True while a check runs; set and cleared only by the check (atomic exchanges).
std::atomic<bool>& checking_flag();
// True when the last check, download or install failed.
std::atomic<bool>& failed_flag();
// Started at login, and no zib since.
std::atomic<bool>& at_login_flag();
// Set when the package manager installed an update in this run: the installed program takes over once
// the program has quit (start_installed_version).
std::atomic<bool>& installed_flag();

ZibPhase zib_phase();
bool zib_under_way();  // talking, hands-free or tidying
// Unix seconds of the last change of the phase to None; 0 before the first.
std::uint64_t last_zib_end();
// Whole seconds of the monotonic clock since the last change of the phase to None; none before the first.
// What the safe-moment rule waits on: setting the wall clock doesn't shorten or stretch the wait.
std::optional<std::uint64_t> seconds_since_zib();

// The update held for the installer: the feed's record and the whole verified installer.
struct PendingUpdate {
    Update update;
    std::string bytes;
};
bool pending_held();
std::optional<std::string> pending_version();
void put_pending(PendingUpdate pending);      // replaces any held one
std::optional<PendingUpdate> take_pending();  // leaves the slot empty

// Whether a staged update waits for the user's Install: the package manager asks for the
// administrator's password, and nobody is asked for it at a moment they didn't choose (stepped away,
// locked, at login, on quit). Any thread.
bool install_waits_for_user();

// The command that installs the staged package by hand ("sudo apt install '/…/pending.deb'"), kept
// after an install found no password prompt to show; none otherwise. Any thread.
std::optional<std::string> hand_install();
void set_hand_install(std::optional<std::string> command);

// The status for the page: version, isRelease, checking, failed, ready, waitReason, lastChecked,
// asksPassword (install_waits_for_user), handInstall (text or null) (in that order), built fresh from
// the flags, the phase and updates.json. Any thread.
core::OrderedJson current_update_state();
// "Finish your zib first. ..." for a phase that holds installs; none otherwise.
std::optional<std::string> wait_reason(ZibPhase phase);

// Sends "update-state" with current_update_state to the main window.
void emit_update_state(core::MainWindow& main_window);

// Reports the dictation phase: a change clears the at-login flag (to a zib) or records the last zib
// end (to None), then sends "update-state". Setting the phase it already holds does nothing. The
// engine and pipeline threads.
void set_zib_phase(core::MainWindow& main_window, ZibPhase phase);

}  // namespace tovik::updater
