// The Google connection's needs of the running program, served by the application handle: the main
// window and the browser.
#pragma once

#include "app/app.h"
#include "google/connect.h"

namespace tovik::app {

// A GoogleNeeds that keeps `app` alive as long as it lives. Cheap; any thread.
google::GoogleNeedsHandle make_google_needs(const AppHandle& app);

}  // namespace tovik::app
