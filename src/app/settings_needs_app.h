// The settings' needs of the running program, served by the application handle: what a saved change
// hands on to the talk key, the history, the local model, the to-dos and the settings sync; and the
// settings sync's own needs, which hand a synced change on the same way.
#pragma once

#include <memory>

#include "account/sync_pass.h"
#include "app/app.h"
#include "settings/apply.h"

namespace tovik::app {

// A SettingsNeeds that keeps `app` alive as long as it lives. Cheap; any thread.
std::shared_ptr<settings::SettingsNeeds> make_settings_needs(const AppHandle& app);

// A SyncNeeds (the settings sync) that keeps `app` alive as long as it lives. Cheap; any thread.
std::shared_ptr<account::SyncNeeds> make_sync_needs(const AppHandle& app);

}  // namespace tovik::app
