// The "mics" thread: notices when the microphone the next zib would use has changed.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include <memory>

#include "dictation/page_events.h"

namespace tovik::dictation {

// The configured `mic` when it is connected, else the default input's name, else "".
std::string effective_mic_name();

// What the watcher needs of the rest of the program. Implemented by the application; "mics" thread.
class MicWatchNeeds : public virtual PageEvents {
public:
    // The notice "{old} disconnected" / "Microphone changed" at the top.
    virtual void show_mic_changed_notice(bool disconnected, const std::string& old_mic, const std::string& new_mic) = 0;
};

// One pass of the watcher: sleeps 2 s (again while a zib records), then compares the effective name with
// `prev`; a change that still holds 500 ms later becomes the new `prev`, is logged as "default input
// changed{}" (" (the last one was disconnected)" when the old one is gone), goes to "main" as
// "mics-changed" and, with the "newIndicator" beta and both names known, to a notice. `sleep` is the
// thread's sleep (tests pass their own). Returns whether a change was reported.
bool mic_watch_pass(MicWatchNeeds& needs, std::string& prev,
                    const std::function<void(std::chrono::milliseconds)>& sleep);

// Starts the thread "mics" (a core::RepeatingThread running mic_watch_pass back to back) for the life of
// the process; it ends with the process (core::end_process). Ends the program ("mics thread") when the
// thread can't be started.
void spawn_mics_thread(std::shared_ptr<MicWatchNeeds> needs);

}  // namespace tovik::dictation
