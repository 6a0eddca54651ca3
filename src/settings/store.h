// The settings store: one Config per process, loaded from config.json on first use, saved whole.
#pragma once

#include <functional>

#include "settings/config.h"

namespace tovik::settings {

// A deep copy of the current settings; loads the store first. Any thread.
Config current_config();

// Writes the record to config.json (atomically) and then makes it the current settings, also when
// the write failed (the failure is logged as "settings: couldn't save config.json (...)").
void store_config(Config config);

// Serialised read-change-write: runs `change` on a copy of the current settings and, when it returns
// true, stores the result, holding the writer lock so that concurrent changes never lose each other.
// When it returns false nothing is saved and new_config equals old_config.
struct ConfigChange {
    Config old_config;
    Config new_config;
    bool saved = false;
};
ConfigChange modify_config(const std::function<bool(Config&)>& change);

// Runs the one-time load unless it has run.
void init_config_store();

// The record used when there is no usable config.json.
Config first_run_config();

// Forgets the loaded record so that the next use loads config.json again. For tests and test tools.
void reset_config_store_for_tests();

}  // namespace tovik::settings
