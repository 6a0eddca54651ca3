// Handing a saved settings change on to the parts that keep state derived from it.
#pragma once

#include <expected>
#include <string>

#include "settings/config.h"

namespace tovik::settings {

// What the settings commands need of the rest of the program to hand a change over. Implemented by
// the application; runs on the calling command's thread.
class SettingsNeeds {
public:
    virtual ~SettingsNeeds() = default;
    // Takes the talk key and the lock key from the settings.
    virtual void apply_key_settings(const Config& config) = 0;
    // Empties the history. Errors: the history's text when it could not be written.
    virtual std::expected<void, std::string> clear_history() = 0;
    // Queues the local tidy-up model's load unless it is downloading, loading or ready. Returns at once.
    virtual void start_local_model() = 0;
    // Sends the local tidy-up model's unload job when its thread exists (never starts it). Returns at once.
    virtual void stop_local_model() = 0;
    // Looks back over the recent history for to-dos, once per to-do store. Returns at once.
    virtual void backfill_todos() = 0;
};

// Whether the local tidy-up model is in use: useLLM on and the "localModel" beta on.
bool local_model_feature_on(const Config& config);

// Whether the to-do features are on: findTodos, and the "todos" beta.
bool todos_feature_on(const Config& config);

// Hands a stored change on: the talk key and lock key from `now`; the local tidy-up model started when
// the change switches it on, stopped when it switches it off; the look back for to-dos when the change
// switches the to-do features on. The caller has already stored `now`.
void apply_config_change(SettingsNeeds& needs, const Config& old, const Config& now);

}  // namespace tovik::settings
