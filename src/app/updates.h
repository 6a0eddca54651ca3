// The updater served by the running program: what it needs of the program, over the application handle.
#pragma once

#include <memory>

#include "app/app.h"
#include "updater/needs.h"

namespace tovik::app {

// Keeps the handle alive for as long as the updater holds the result (its thread, its tasks).
std::shared_ptr<updater::UpdaterNeeds> updater_needs(const AppHandle& app);

// The same over an App that outlives every call (the handle's own hooks). Not owning.
std::shared_ptr<updater::UpdaterNeeds> updater_needs_of(App& app);

}  // namespace tovik::app
