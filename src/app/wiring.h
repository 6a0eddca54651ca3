// Connects the application handle's hand-over points to the subsystems that do the work.
#pragma once

#include "app/app.h"

namespace tovik::app {

// Installs the real tidy-up, output, focus and pipeline entries on the handle. Call once, before the
// handle is copied to other threads.
void install_subsystem_hooks(App& app);

// Starts the dictation threads: "keyboard", "engine" (with its key-event channel) and "mics".
void start_dictation_threads(const AppHandle& app);

}  // namespace tovik::app
