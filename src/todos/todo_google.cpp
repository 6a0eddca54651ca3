/*
 * Turns a to-do into the item Google receives and keeps the Google state fresh. The repeating
 * thread and the focus refresh both end in read_google: the first passes the checks of
 * run_google_pass, the second checks the age of the last fetch and the connection. The thread sits
 * in one slot behind a mutex, which start_google_thread fills once and stop_google_thread empties.
 */
#include "todos/todo_google.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <system_error>

#include "core/process_state.h"
#include "core/tasks.h"
#include "google/client.h"
#include "settings/apply.h"
#include "settings/store.h"
#include "todos/todo_commands.h"

namespace tovik::todos {

namespace {

// "%b %-d, %Y at %-I:%M %p" in the local time zone (Mar 4, 2026 at 9:05 AM).
std::string spotted_time(core::SystemTime t) {
    // Drops one leading zero: "04" becomes "4", "10" stays.
    const auto strip = [](std::string s) { return s.size() > 1 && s[0] == '0' ? s.substr(1) : s; };
    return core::format_local(t, "%b") + " " + strip(core::format_local(t, "%d")) + ", " + core::format_local(t, "%Y") +
           " at " + strip(core::format_local(t, "%I")) + ":" + core::format_local(t, "%M %p");
}

}  // namespace

// A promise to Anna in an app called Notes opens with "You said to Anna in Notes:"; without a
// quote the note is the spotted line alone.
std::string task_note_text(const Todo& todo) {
    const std::string person = todo.person ? " to " + *todo.person : std::string();
    std::string note;
    if (!todo.said.empty()) {
        note = todo.kind == TodoKind::Reply
                   ? "You asked" + person + ": \u201C" + todo.said + "\u201D"
                   : "You said" + person + " in " + todo.app + ": \u201C" + todo.said + "\u201D";
        note += "\n\n";
    }
    return note + "Spotted by Tovik in what you dictated on " + spotted_time(todo.created) + ".";
}

// The braces fill TaskItem by position, so this order must follow its fields.
google::TaskItem task_item(const Todo& todo) { return {todo.title, task_note_text(todo), todo.due, todo.timed}; }

namespace {

// The calendar read, the completion pass and "todos-changed".
void read_google(const TodoNeedsHandle& needs) {
    google::fetch_calendar_events();
    apply_google_completions(needs);
    needs->todos_changed();
}

}  // namespace

void run_google_pass(const TodoNeedsHandle& needs) {
    // Checked on each pass, so a changed connection or setting takes effect without a restart of
    // the thread.
    if (!google::google_connected() || !settings::todos_feature_on(settings::current_config())) return;
    read_google(needs);
}

namespace {

// The thread "google" of this process: it runs until the process ends (core::end_process); only the
// tests' reset stops it.
struct GoogleThreadSlot {
    std::mutex mutex;
    std::unique_ptr<core::RepeatingThread> thread;
};

GoogleThreadSlot& google_thread_slot() {
    static GoogleThreadSlot slot;
    return slot;
}

}  // namespace

void start_google_thread(const TodoNeedsHandle& needs, std::chrono::milliseconds period) {
    auto& slot = google_thread_slot();
    std::lock_guard guard(slot.mutex);
    if (slot.thread) return;
    try {
        slot.thread = std::make_unique<core::RepeatingThread>("google", std::chrono::milliseconds(0), period,
                                                              [needs] { run_google_pass(needs); });
    } catch (const std::system_error& e) {
        std::fprintf(stderr, "google thread: %s\n", e.what());
        std::abort();
    }
}

namespace {

// The thread "google" stops (waiting for a running pass), so that start_google_thread starts it anew.
void stop_google_thread() {
    std::unique_ptr<core::RepeatingThread> thread;
    {
        auto& slot = google_thread_slot();
        std::lock_guard guard(slot.mutex);
        // Taken out under the lock but destroyed after it: the destructor waits for a running
        // pass, and holding the mutex that long would block start_google_thread.
        thread = std::move(slot.thread);
    }
    thread.reset();
}

[[maybe_unused]] const bool kStopGoogleThread =
    core::register_process_state(core::ProcessState::Threads, stop_google_thread);

}  // namespace

bool refresh_google_on_focus(const TodoNeedsHandle& needs) {
    bool due = false;
    {
        google::GoogleStateLock s;
        // No fetch yet counts as due. Otherwise the age must exceed 300 s: exactly 300 is still
        // fresh, 301 is due.
        due = !s->last_fetch || core::elapsed_between(*s->last_fetch, core::mono_now()) > kFocusRefreshAfter;
    }
    if (!due || !google::google_connected()) return false;
    core::start_detached("google-focus", [needs] { read_google(needs); });
    return true;
}

}  // namespace tovik::todos
