// The moments' needs of the running program, served by the application handle: the main window's
// "moments-changed", and the "moments" thread.
#pragma once

#include <memory>

#include "app/app.h"
#include "moments/moment_needs.h"

namespace tovik::app {

// A MomentNeeds that reaches the program through `app` (held weakly: once the program is gone, events
// are dropped). Cheap; any thread.
std::shared_ptr<moments::MomentNeeds> make_moment_needs(const AppHandle& app);

// Starts the "moments" thread once per process (first scan after 90 s); it runs until the process ends.
void start_moments_thread(const AppHandle& app);

}  // namespace tovik::app
