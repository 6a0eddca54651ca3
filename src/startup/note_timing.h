// When this start's startup note is decided and shown: the start count, the wait for the user, the
// wait for a quiet moment, the speech model's outcome and the first zib.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "startup/note_choice.h"
#include "startup/startup_file.h"

namespace tovik::startup {

// What the start-up note needs of the running program; app/ implements it. Any thread; never waits.
class StartupNeeds {
public:
    virtual ~StartupNeeds() = default;
    // Shows the note near the top of the screen, replacing any other notice.
    virtual void show_note(const StartupNotice& note) = 0;
    // Hides the notice on screen.
    virtual void hide_note() = 0;
};
using StartupNeedsHandle = std::shared_ptr<StartupNeeds>;

// Counts this start in startup.json and sets up this start's note state; answers whether two earlier
// starts did not finish (then the speech model is not loaded). Starts the thread "startup" for login
// and update starts and after two unfinished starts. Call once, from setup.
bool start_startup_notes(const StartupNeedsHandle& needs, StartKind kind, std::optional<Relaunch> relaunch);

// The one decision of this start: shows, drops or defers the note. Any thread.
void show_startup_note(const StartupNeedsHandle& needs);

// The speech model became ready (no problem) or failed: ends the updater's login start, resets
// attempts; only the first outcome of a start counts, and there a login start records its mic and
// talk key in startup.json. Install thread.
void startup_model_ready(const StartupNeedsHandle& needs, ModelOutcome outcome);

// A Start reached the engine: ends the updater's login start; light notes are dropped, a waiting note
// decides again. Engine thread.
void startup_note_on_zib(const StartupNeedsHandle& needs);

// The waits for the user run on detached threads (core::start_detached) that end by themselves once
// their round answers false, or with the process; a thread that can't start ends the program.
// One round of the "startup" thread after its 250 ms sleep; false when the thread ends.
bool startup_idle_wait_round(const StartupNeedsHandle& needs);
// Whether the rounds wait for the user's first input since the start: until it comes a round changes
// nothing, so the thread sleeps until the session reports input (platform::Session::wait_for_input).
bool startup_waits_for_input();
// One round of the quiet-moment wait (thread "startup-quiet") after its 1 s sleep; false when the thread
// ends.
bool startup_quiet_wait_round(const StartupNeedsHandle& needs);

// This start's state; none before start_startup_notes. For tests.
std::optional<StartupState> startup_state_for_tests();
// `start_thread` replaces starting threads (name, body); nullptr for real threads. For tests.
void set_startup_threads_for_tests(std::function<void(std::string name, std::function<void()> body)> start_thread);

}  // namespace tovik::startup
