// The status record the pages read with `status`: facts gathered from every subsystem.
#pragma once

#include <string>

#include "core/json.h"

namespace tovik::app {

// The open-at-login state for the pages.
struct StartupStatus {
    bool on = false;
    std::string statusLine;
};
// Registered (the last answer kept in login_registered) and not switched off by the user outside
// Tovik; a switch that can't be read counts as on.
StartupStatus startup_status();
core::OrderedJson startup_status_json(const StartupStatus& status);

// Builds the AppStatus record at this moment, as compact JSON in its declared key order.
std::string build_status_json();

}  // namespace tovik::app
