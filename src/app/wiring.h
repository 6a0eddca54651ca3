// Wires the composition: the subsystems' work behind the application's methods, and their threads.
#pragma once

#include "app/app.h"
#include "app/start.h"

namespace tovik::app {

// Starts the dictation threads: "keyboard", "engine" (with its key-event channel) and "mics".
void start_dictation_threads(const AppHandle& app);

// What setup starts of the subsystems in the running program: the dictation threads and the speech
// model's install or load.
SetupSubsystems running_subsystems();

}  // namespace tovik::app
