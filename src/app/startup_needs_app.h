// The start-up note's needs of the running program, served by the application handle: the notice
// that shows a note, with its buttons' actions.
#pragma once

#include "app/app.h"
#include "surface/notice_request.h"
#include "startup/note_timing.h"

namespace tovik::app {

// The notice that shows a note (placement TopLower, guardClicks true, with its buttons' actions).
NoticeRequest startup_notice_request(const AppHandle& app, const startup::StartupNotice& note);

// A StartupNeeds that keeps `app` alive as long as it lives. Cheap; any thread.
startup::StartupNeedsHandle make_startup_needs(const AppHandle& app);

}  // namespace tovik::app
