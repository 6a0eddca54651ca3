// The settings' needs of the running program, served by the application handle: what a saved change
// hands on to the talk key, the history, the local model, the to-dos and the settings sync.
#pragma once

#include <memory>

#include "app/app.h"
#include "settings/apply.h"

namespace tovik::app {

// A SettingsNeeds that keeps `app` alive as long as it lives. Cheap; any thread.
std::shared_ptr<settings::SettingsNeeds> make_settings_needs(const AppHandle& app);

}  // namespace tovik::app
