// Wires the composition: the subsystems' work behind the application's methods, and their threads.
#pragma once

#include "app/app.h"
#include "app/start.h"

namespace tovik::app {

// Makes the indicator and the notice slot on these window services and the shell's windows, their delayed
// hides run by `later`, and installs them on the application; starts no thread (tests and tools). Main
// thread, after install_windows.
void install_side_surface(const AppHandle& app, std::shared_ptr<surface::SideWindows> windows,
                          const surface::RunLater& later);

// Makes the process's indicator and notice slot on these window services and the shell's windows,
// installs them on the application (App::install_side_windows), and starts the notices' thread "notice"
// (surface::start_notice_rounds). Main thread, once, after both windows exist.
void install_chip_and_notices(const AppHandle& app, std::shared_ptr<surface::SideWindows> windows);

// Starts the dictation threads: "keyboard", "engine" (with its key-event channel) and "mics".
void start_dictation_threads(const AppHandle& app);

// What setup starts of the subsystems in the running program: the dictation threads and the speech
// model's install or load.
SetupSubsystems running_subsystems();

}  // namespace tovik::app
