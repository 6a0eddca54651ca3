// The settings store: one Config per process, loaded from config.json on first use, saved whole.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "settings/config.h"

namespace tovik::settings {

// A deep copy of the current settings; loads the store first. Any thread.
Config current_config();

// config.json above this size is unreadable (kept aside, like a file that does not parse).
inline constexpr std::size_t kMaxConfigBytes = 8 * 1024 * 1024;

// Writes the record to config.json (atomically) and then makes it the current settings. Holds the
// settings lock, in this process and against other processes, while it writes. A config.json that
// exists but can't be read is never replaced, and one that held unreadable settings is first copied
// aside (core::keep_bad_copy; when that fails nothing is written). On failure the current settings
// stay as they were, the log gets "settings: couldn't save config.json (...)" and the error is
// "Couldn't save the settings (...)".
std::expected<void, std::string> store_config(Config config);

// Serialised read-change-write: under the settings lock (in this process and against other processes)
// reads config.json again, runs `change` on a copy of it and, when it returns true, stores the result,
// so that concurrent changes never lose each other. When it returns false nothing is saved and
// new_config equals old_config; when the save fails `error` tells why (as store_config) and new_config
// equals old_config.
struct ConfigChange {
    Config old_config;
    Config new_config;
    bool saved = false;
    std::optional<std::string> error;
};
ConfigChange modify_config(const std::function<bool(Config&)>& change);

// Runs the one-time load unless it has run.
void init_config_store();

// The record used when there is no usable config.json.
Config first_run_config();

}  // namespace tovik::settings
