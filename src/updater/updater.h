// The updater's start-up, its thread "updates" and the work of its page commands.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "updater/needs.h"
#include "updater/state_files.h"

namespace tovik::updater {

// Whether `candidate` is a newer version than `running` (semantic-version precedence; a text that is
// not a version is never newer).
bool is_newer_version(std::string_view candidate, std::string_view running);

// The start-up steps before the thread: clears a staged update that is not newer than the running
// version (updates.json and the staged installer) and records whether this start was at login. Once,
// from setup.
void prepare_updater(bool at_login);

// prepare_updater, then starts the thread "updates" (detached): a check at once and a day after the
// end of each, and the safe-moment rule every 30 s. Error: "updates thread: {system error}".
std::expected<void, std::string> start_updater(const NeedsHandle& needs, bool at_login);

// From setup, once: takes the relaunch record an install left and logs "updated from {from} to {to}".
std::optional<Relaunch> take_relaunch_and_log();

// The work of the command install_update: nothing during a zib; installs the held update at once, or
// runs a check first and installs what it stages. Blocking (a check may download); not the main thread.
void press_install(const NeedsHandle& needs);

}  // namespace tovik::updater
