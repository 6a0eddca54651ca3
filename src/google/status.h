// The Google status the pages read, and the background work that keeps the calendar events and the
// to-dos' Google state fresh: the hourly thread "google", the refresh when the main window gains the
// focus, and the read after a new connection.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "core/json.h"
#include "google/connect.h"

namespace tovik::google {

struct GoogleStatus {
    bool canConnect = false;
    bool connected = false;
    std::optional<std::string> email;
    bool working = false;
    std::optional<std::string> problem;
};

// Built under the Google lock.
GoogleStatus get_google_status();
// {canConnect, connected, email, working, problem}; a missing value is null.
core::OrderedJson write_google_status(const GoogleStatus& status);
// Sends "google-changed" with the status of this moment.
void send_google_changed(GoogleNeeds& needs);

// working on, problem cleared.
void mark_google_working();

inline constexpr std::chrono::seconds kGoogleThreadPeriod{3'600};
// A focus refresh is due when the last accepted calendar answer is more than this old.
inline constexpr std::chrono::seconds kFocusRefreshAfter{300};

// One pass of the thread "google": when connected and the to-do feature is on, the calendar read, the
// completion pass and "todos-changed". Blocking (network).
void run_google_pass(GoogleNeeds& needs);

// Starts the thread "google" (a core::RepeatingThread: a pass at once, then one `period` after the end of
// each) with its own copy of the handle; it runs until the process ends (core::end_process). Once per process; later
// calls do nothing. Ends the program with "google thread: {error}" when the thread can't be started.
void start_google_thread(const GoogleNeedsHandle& needs, std::chrono::milliseconds period = kGoogleThreadPeriod);

// When a refresh is due and Google is connected, starts a detached thread "google-focus" that reads the
// calendar, runs the completion pass and sends "todos-changed", then ends (bounded by the HTTP
// time-outs). Returns at once; true when it asked for one (a thread that can't start is logged).
bool refresh_google_on_focus(const GoogleNeedsHandle& needs);

// The read after a new connection on a detached thread "google-connect" that ends after it: the
// calendar, then "todos-changed".
void start_after_connect_thread(const GoogleNeedsHandle& needs);

}  // namespace tovik::google
