#include "google/status.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/process_state.h"
#include "core/tasks.h"
#include "google/calendar.h"
#include "settings/apply.h"
#include "settings/store.h"

namespace tovik::google {

namespace {

using core::Json;

core::OrderedJson text_or_null(const std::optional<std::string>& text) {
    return text ? core::OrderedJson(*text) : core::OrderedJson();
}

}  // namespace

GoogleStatus get_google_status() {
    GoogleStateLock s;
    GoogleStatus status;
    status.canConnect = google_client().has_value();
    status.connected = s->tokens.has_value();
    if (s->tokens) status.email = s->tokens->email;
    status.working = s->working;
    status.problem = s->problem;
    return status;
}

core::OrderedJson write_google_status(const GoogleStatus& status) {
    core::OrderedJson out = core::OrderedJson::object();
    out["canConnect"] = status.canConnect;
    out["connected"] = status.connected;
    out["email"] = text_or_null(status.email);
    out["working"] = status.working;
    out["problem"] = text_or_null(status.problem);
    return out;
}

void send_google_changed(GoogleNeeds& needs) {
    needs.main_window().emit_to_main(kGoogleChangedEvent, write_google_status(get_google_status()));
}

void mark_google_working() {
    GoogleStateLock s;
    s->working = true;
    s->problem.reset();
}

void run_google_pass(GoogleNeeds& needs) {
    if (!google_connected() || !settings::todos_feature_on(settings::current_config())) return;
    fetch_calendar_events();
    needs.apply_google_completions();
    needs.main_window().emit_to_main(kTodosChangedEvent, Json());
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

void start_google_thread(const GoogleNeedsHandle& needs, std::chrono::milliseconds period) {
    auto& slot = google_thread_slot();
    std::lock_guard guard(slot.mutex);
    if (slot.thread) return;
    try {
        slot.thread = std::make_unique<core::RepeatingThread>("google", std::chrono::milliseconds(0), period,
                                                              [needs] { run_google_pass(*needs); });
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
        thread = std::move(slot.thread);
    }
    thread.reset();
}

[[maybe_unused]] const bool kStopGoogleThread =
    core::register_process_state(core::ProcessState::Threads, stop_google_thread);

}  // namespace

bool refresh_google_on_focus(const GoogleNeedsHandle& needs) {
    bool due = false;
    {
        GoogleStateLock s;
        due = !s->last_fetch || core::elapsed_between(*s->last_fetch, core::mono_now()) > kFocusRefreshAfter;
    }
    if (!due || !google_connected()) return false;
    core::start_detached("google-focus", [needs] {
        fetch_calendar_events();
        needs->apply_google_completions();
        needs->main_window().emit_to_main(kTodosChangedEvent, Json());
    });
    return true;
}

void start_after_connect_thread(const GoogleNeedsHandle& needs) {
    core::start_detached("google-connect", [needs] {
        fetch_calendar_events();
        needs->main_window().emit_to_main(kTodosChangedEvent, Json());
    });
}

}  // namespace tovik::google
