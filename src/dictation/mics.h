// The "mics" thread: notices when the microphone the next zib would use has changed.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include <memory>

#include "dictation/page_events.h"
#include "surface/notices.h"

namespace tovik::dictation {

// The configured `mic` when it is connected, else the default input's name, else "".
std::string effective_mic_name();

// One pass of the watcher: sleeps 2 s (again while a zib records), then compares the effective name with
// `prev`; a change that still holds 500 ms later becomes the new `prev`, is logged as "default input
// changed{}" (" (the last one was disconnected)" when the old one is gone), goes to "main" as
// "mics-changed" and, with the "newIndicator" beta and both names known, to the notice slot
// (mic_changed_request). `sleep` is the
// thread's sleep (tests pass their own). Returns whether a change was reported.
bool mic_watch_pass(PageEvents& pages, surface::NoticeSlot& notices, std::string& prev,
                    const std::function<void(std::chrono::milliseconds)>& sleep);

// Starts the thread "mics" (a core::RepeatingThread running mic_watch_pass back to back) for the life of
// the process; it ends with the process (core::end_process). Ends the program ("mics thread") when the
// thread can't be started.
void spawn_mics_thread(std::shared_ptr<PageEvents> pages, std::shared_ptr<surface::NoticeSlot> notices);

}  // namespace tovik::dictation
