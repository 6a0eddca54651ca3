/*
 * Decides when a start's note appears. start_startup_notes sets up the shared state and, except
 * after an ordinary start, a thread that polls startup_idle_wait_round until the user is present
 * and calm. startup_model_ready supplies the outcome, and whichever of the two comes last leads to
 * show_startup_note, which settles the note once. A weighty note that meets a busy session waits
 * in startup_quiet_wait_round, and startup_note_on_zib drops light notes or ends that wait. One
 * mutex guards the state and is released before a note is shown or hidden.
 */
#include "startup/note_timing.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/log.h"
#include "core/process_state.h"
#include "core/tasks.h"
#include "core/text.h"
#include "core/time.h"
#include "dictation/keyboard.h"
#include "platform/platform.h"
#include "settings/store.h"
#include "updater/runtime.h"

namespace tovik::startup {

namespace {

using namespace std::chrono_literals;
using Kind = StartupNotice::Kind;

// Not recursive: show_startup_note takes it itself, so callers must let go first.
std::mutex state_mutex;
std::optional<StartupState> state;  // the startup lock guards it
std::function<void(std::string, std::function<void()>)> thread_starter;

// Starts a thread running body; ends the program with `fatal` when it can't be started.
void start_thread(std::string name, std::function<void()> body, const char* fatal) {
    // Callers don't hold the startup lock here, so a replacement starter may run the body at once,
    // even though the body takes that lock.
    if (thread_starter) {
        thread_starter(std::move(name), std::move(body));
        return;
    }
    if (auto started = core::start_detached(std::move(name), std::move(body)); !started) {
        std::fprintf(stderr, "%s: %s\n", fatal, started.error().c_str());
        std::abort();
    }
}

// Logs the note and shows it. Call without the startup lock.
void show_note(const StartupNeedsHandle& needs, const StartupNotice& note) {
    core::log_line(startup_note_log_line(note));
    needs->show_note(note);
}

bool session_busy() {
    const auto session = platform::current().session;
    return session && session->busy();
}

bool session_locked() {
    const auto session = platform::current().session;
    return session && session->locked();
}

// How long the "startup" thread sleeps at most while it waits for the user's first input.
constexpr auto kInputWaitLimit = std::chrono::seconds(30);

// Until the first input is seen, each pass also blocks in wait_for_input for up to the limit;
// after that it polls every 250 ms, to time the calm that follows.
void startup_idle_wait_thread(const StartupNeedsHandle& needs) {
    while (true) {
        std::this_thread::sleep_for(250ms);
        if (!startup_idle_wait_round(needs)) return;
        if (!startup_waits_for_input()) continue;
        if (const auto session = platform::current().session) session->wait_for_input(kInputWaitLimit);
    }
}

std::uint64_t session_idle_seconds() {
    const auto session = platform::current().session;
    if (!session) return 0;
    // An unknown idle time counts as 0, as if the user had just touched something, so the note
    // isn't held back forever.
    return session->idle_seconds().value_or(0);
}

// The monotonic clock in the unit of dictation::last_key_down_ms.
std::uint64_t mono_ms() {
    const auto since = core::mono_now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// A login start remembers its mic and talk key for the next login start's comparison; answers what the
// previous login start had recorded.
LoginSettings record_login_settings() {
    const settings::Config config = settings::current_config();
    LoginSettings previous;
    change_startup_file([&config, &previous](StartupNotes& notes) {
        // The old values must be copied before they are overwritten: if the file held "USB" and
        // the setting is "Headset", the caller gets "USB" and the file keeps "Headset".
        previous = {notes.lastMic, notes.lastHotkey};
        notes.lastMic = config.mic;
        notes.lastHotkey = config.hotkey;
    });
    return previous;
}

// The facts for this start's note: a login start that has recorded its own mic and talk key is still
// compared with the previous login start's. Call with the startup lock held.
StartupFacts note_facts(const StartupState& s) {
    StartupFacts facts = current_startup_facts();
    // By then the file holds this login's own values, and comparing against them would never find
    // a change.
    if (s.previous_login) {
        facts.notes.lastMic = s.previous_login->mic;
        facts.notes.lastHotkey = s.previous_login->hotkey;
    }
    return facts;
}

}  // namespace

// Counts this start as an attempt; startup_model_ready resets the count. Attempts therefore counts
// starts since a model last reported: two that never got there leave 2, and the third start sees
// before = 2 and returns true.
bool start_startup_notes(const StartupNeedsHandle& needs, StartKind kind, std::optional<Relaunch> relaunch) {
    std::uint32_t before = 0;
    change_startup_file([&before, kind](StartupNotes& notes) {
        before = notes.attempts;
        notes.attempts += 1;
        if (kind == StartKind::AtLogin) notes.logins += 1;
    });
    const bool stopped_twice = before >= 2;
    if (stopped_twice) core::log_line("startup: stopped twice while opening, not loading the model");
    StartupState fresh;
    fresh.relaunch = std::move(relaunch);
    fresh.started_at = core::mono_now();
    fresh.stopped_twice = stopped_twice;
    fresh.start_kind = kind;
    {
        // The state must be in place before the calls below, since a round or show_startup_note
        // that finds none gives up.
        std::lock_guard lock(state_mutex);
        state = std::move(fresh);
    }
    if (stopped_twice && kind == StartKind::Normal) show_startup_note(needs);
    if (stopped_twice || kind != StartKind::Normal) {
        start_thread(
            "startup", [needs] { startup_idle_wait_thread(needs); }, "startup thread");
    }
    return stopped_twice;
}

void show_startup_note(const StartupNeedsHandle& needs) {
    std::unique_lock lock(state_mutex);
    if (!state || state->decided) return;
    // Set under the lock, so a second caller arriving from another thread returns above instead of
    // showing the note twice.
    state->decided = true;
    std::optional<StartupNotice> note;
    if (state->stopped_twice) {
        note = StartupNotice{Kind::StoppedStarting, {}, {}};
    } else if (state->model_outcome) {
        note = choose_startup_note(*state, *state->model_outcome, note_facts(*state));
    }
    // Takes over the GettingReady note's flag: if no note follows, this call must hide it, and no
    // later call will hide it again.
    const bool was_on_screen = std::exchange(state->notice_on_screen, false);
    if (!note || (state->zib_started && note->light())) {
        lock.unlock();
        if (was_on_screen) needs->hide_note();
        return;
    }
    if (session_busy()) {
        if (note->light()) {
            lock.unlock();
            if (was_on_screen) needs->hide_note();
            return;
        }
        // The decision is reopened, because the retry comes through this same function and would
        // otherwise stop at the decided check.
        state->waiting_for_quiet = true;
        state->decided = false;
        lock.unlock();
        start_thread(
            "startup-quiet",
            [needs] {
                while (true) {
                    std::this_thread::sleep_for(1s);
                    if (!startup_quiet_wait_round(needs)) return;
                }
            },
            "failed to spawn thread");
        return;
    }
    lock.unlock();
    show_note(needs, *note);
}

bool startup_waits_for_input() {
    std::lock_guard lock(state_mutex);
    return state && !state->idle_since;
}

// Returns true to be called again and false when the waiting is over. A locked session postpones
// everything.
bool startup_idle_wait_round(const StartupNeedsHandle& needs) {
    if (session_locked()) return true;
    std::unique_lock lock(state_mutex);
    if (!state) return false;
    const core::MonoTime now = core::mono_now();
    const double elapsed = std::chrono::duration<double>(core::elapsed_between(state->started_at, now)).count();
    if (!state->idle_since) {
        const std::uint64_t idle = session_idle_seconds();
        // Input counts only if it came after the start. At 20 s elapsed, an idle time of 5 s means
        // input at 15 s, so idle_since is set 5 s back and the calm below is already met; an idle
        // time of 300 s predates the start, and the wait goes on.
        if (elapsed > static_cast<double>(idle)) {
            state->idle_since = now - std::chrono::seconds(idle);
        } else {
            return true;
        }
    }
    // idle_since is set once and not moved by later input; only the talk key check below can still
    // prolong the wait.
    if (core::elapsed_between(*state->idle_since, now) < 1500ms) return true;
    const std::uint64_t last_key = dictation::last_key_down_ms.load();
    if (last_key != 0) {
        // A key down at 10,000 ms holds the note until 12,000 ms. Zero skips the check.
        if (mono_ms() < last_key + 2000) return true;
    }
    // Set under the same lock as the outcome check below: an outcome already stored is shown from
    // here, and one that comes later finds user_here set and is shown by startup_model_ready.
    state->user_here = true;
    core::log_line("startup: calm after " + core::one_decimal(elapsed) + " s");
    if (state->model_outcome || state->stopped_twice) {
        lock.unlock();
        show_startup_note(needs);
        return false;
    }
    if (state->zib_started || state->decided) return false;
    // A trial choice with an empty outcome, to learn whether a light note is likely. Only then
    // does GettingReady bridge the model's loading; if no note would follow, nothing is shown.
    const auto note = choose_startup_note(*state, ModelOutcome{}, note_facts(*state));
    if (note && (note->kind == Kind::Ready || note->kind == Kind::Updated)) {
        state->notice_on_screen = true;
        lock.unlock();
        show_note(needs, StartupNotice{Kind::GettingReady, {}, {}});
    }
    return false;
}

bool startup_quiet_wait_round(const StartupNeedsHandle& needs) {
    {
        std::lock_guard lock(state_mutex);
        // startup_note_on_zib clears the flag when it takes over the waiting note, and this thread
        // then ends.
        if (!state || !state->waiting_for_quiet) return false;
    }
    if (session_busy()) return true;
    {
        std::lock_guard lock(state_mutex);
        if (state) state->waiting_for_quiet = false;
    }
    // The session is checked again in there; if it has become busy meanwhile, a new wait with its
    // own thread begins.
    show_startup_note(needs);
    return false;
}

// Any outcome resets the attempts, a problem or a switched-off mic included, since the start got
// this far. Only the first outcome is kept.
void startup_model_ready(const StartupNeedsHandle& needs, ModelOutcome outcome) {
    updater::at_login_flag().store(false);
    reset_start_attempts();
    StartKind kind = StartKind::Normal;
    bool user_here = false;
    {
        std::lock_guard lock(state_mutex);
        if (!state || state->model_outcome) return;
        state->model_outcome = std::move(outcome);
        kind = state->start_kind;
        user_here = state->user_here;
        // Must come before show_startup_note, whose comparison uses previous_login.
        if (kind == StartKind::AtLogin) state->previous_login = record_login_settings();
    }
    // Otherwise the idle round shows the note once the user is here.
    if (kind == StartKind::Normal || user_here) show_startup_note(needs);
}

void startup_note_on_zib(const StartupNeedsHandle& needs) {
    updater::at_login_flag().store(false);
    bool was_on_screen = false;
    bool was_waiting = false;
    {
        std::lock_guard lock(state_mutex);
        if (!state) return;
        // Stays set, so a light note chosen later is dropped too.
        state->zib_started = true;
        was_on_screen = std::exchange(state->notice_on_screen, false);
        was_waiting = std::exchange(state->waiting_for_quiet, false);
        if (was_waiting) state->decided = false;
    }
    if (was_on_screen) needs->hide_note();
    // A note that was waiting for quiet isn't light, so it survives the zib and is tried again
    // now.
    if (was_waiting) show_startup_note(needs);
}

std::optional<StartupState> startup_state_for_tests() {
    std::lock_guard lock(state_mutex);
    return state;
}

void set_startup_threads_for_tests(std::function<void(std::string, std::function<void()>)> start) {
    std::lock_guard lock(state_mutex);
    thread_starter = std::move(start);
}

namespace {

// A program that starts again has no startup state.
[[maybe_unused]] const bool kNoStartupState = core::register_process_state(core::ProcessState::Stores, [] {
    // Without a state the wait rounds return false, which ends their threads.
    std::lock_guard lock(state_mutex);
    state.reset();
});

// Tests' set-up back to the real one: the startup notes start real threads.
[[maybe_unused]] const bool kRealStartupThreads =
    core::register_process_state(core::ProcessState::SetUps, [] { set_startup_threads_for_tests(nullptr); });

}  // namespace

}  // namespace tovik::startup
