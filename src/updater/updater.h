// The updater's start-up, its thread "updates" and the work of its page commands.
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/mono_clock.h"
#include "core/main_window.h"
#include "updater/state_files.h"

namespace tovik::updater {

// Whether `candidate` is a newer version than `running` (semantic-version precedence; a text that is
// not a version is never newer).
bool is_newer_version(std::string_view candidate, std::string_view running);

// The start-up steps before the thread: clears a staged update that is not newer than the running
// version (updates.json and the staged installer) and records whether this start was at login. Once,
// from setup.
void prepare_updater(bool at_login);

// prepare_updater, then starts the thread "updates" (a core::RepeatingThread): a check at once and a
// day after the end of each, and the safe-moment rule every 30 s. It runs for the life of the process
// and ends with it (core::end_process). Error: "updates thread: {system error}".
std::expected<void, std::string> start_updater(const core::MainWindowHandle& main_window, bool at_login);

// From the end of one check to the next, on the monotonic clock.
inline constexpr std::chrono::seconds kCheckEvery{86'400};

// One pass of the thread "updates" (every 30 s): a check when none ran yet in this thread (`next_check`
// none) or the monotonic clock has reached `next_check`, which is then set kCheckEvery after the end
// of that check; then the safe-moment rule. The wall clock plays no part: setting it back or forward
// neither stops nor hurries the checks. The thread's own state; not thread-safe.
void updater_pass(const core::MainWindowHandle& main_window, std::optional<core::MonoTime>& next_check);

// From setup, once: takes the relaunch record an install left and logs "updated from {from} to {to}".
std::optional<Relaunch> take_relaunch_and_log();

// The work of the command install_update: nothing during a zib; installs the held update at once
// (blocking until the installer starts and the program ends, or the install fails), or starts the
// install-pressed task (a check, then the install of what it stages) and returns at once. Not the
// main thread.
void press_install(const core::MainWindowHandle& main_window);

}  // namespace tovik::updater
