// The Google status the pages read, and the calendar read after a new connection.
#pragma once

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

// The read after a new connection on a detached thread "google-connect" that ends after it: the
// calendar, then "todos-changed".
void start_after_connect_thread(const GoogleNeedsHandle& needs);

}  // namespace tovik::google
