// Handing a saved settings change on to the parts that keep state derived from it.
#pragma once

#include "settings/config.h"

namespace tovik::settings {

// What the settings commands need of the rest of the program to hand a change over. Implemented by
// the application; runs on the calling command's thread.
class SettingsNeeds {
public:
    virtual ~SettingsNeeds() = default;
    // Takes the talk key and the lock key from the settings.
    virtual void apply_key_settings(const Config& config) = 0;
    // Empties the history.
    virtual void clear_history() = 0;
};

// Hands a stored change on: the talk key and lock key from `now`. The caller has already stored `now`.
void apply_config_change(SettingsNeeds& needs, const Config& now);

}  // namespace tovik::settings
