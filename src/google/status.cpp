/*
 * Copies the shared Google state into a plain snapshot, turns that into JSON and emits it to the
 * main window. The state is touched only under GoogleStateLock, and changing it here emits nothing
 * by itself.
 */
#include "google/status.h"

#include "core/tasks.h"
#include "google/calendar.h"

namespace tovik::google {

namespace {

using core::Json;

// An empty but present string stays "", so only an absent one becomes null.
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
    // The snapshot's lock ends when get_google_status returns, so the emit runs without it.
    needs.main_window().emit_to_main(kGoogleChangedEvent, write_google_status(get_google_status()));
}

void mark_google_working() {
    GoogleStateLock s;
    s->working = true;
    // Both fields change under one lock, so no snapshot pairs working with an old problem.
    s->problem.reset();
}

void start_after_connect_thread(const GoogleNeedsHandle& needs) {
    // The handle is captured by copy because the thread can outlive the caller's reference.
    core::start_detached("google-connect", [needs] {
        fetch_calendar_events();
        needs->main_window().emit_to_main(kTodosChangedEvent, Json());
    });
}

}  // namespace tovik::google
