// The "mics" thread: notices when the microphone the next zib would use has changed.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "app/app.h"

namespace tovik::dictation {

// The configured `mic` when it is connected, else the default input's name, else "".
std::string effective_mic_name();

// One pass of the watcher: sleeps 2 s (again while a zib records), then compares the effective name with
// `prev`; a change that still holds 500 ms later becomes the new `prev`, is logged as "default input
// changed{}" (" (the last one was disconnected)" when the old one is gone), goes to "main" as
// "mics-changed" and, with the "newIndicator" beta and both names known, to a notice. `sleep` is the
// thread's sleep (tests pass their own). Returns whether a change was reported.
bool mic_watch_pass(const app::AppHandle& app, std::string& prev,
                    const std::function<void(std::chrono::milliseconds)>& sleep);

// Starts the thread "mics" for the life of the process (not joined).
void spawn_mics_thread(app::AppHandle app);

}  // namespace tovik::dictation
