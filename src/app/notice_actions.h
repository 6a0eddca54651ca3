// The application's own notice button actions: the main window, the start report, what's new; given to
// the notices as callbacks, so the surface never reaches the application.
#pragma once

#include <string>
#include <string_view>

#include "app/app.h"
#include "surface/notice_actions.h"
#include "surface/notice_request.h"

namespace tovik::app {

// The product's feedback board (its root page), supplied with the build.
inline constexpr std::string_view kFeedbackBoardUrl = "https://feedback.tovik.app/";

// The settings pages (the surface's own actions).
using surface::open_microphone_settings;
using surface::open_sound_settings;

// Each runs at most once, on the pressing thread; whatever fails inside is dropped.
NoticeAction open_main(const AppHandle& app);
// The main window, then the application-level event "start-anyway".
NoticeAction open_after_stop(const AppHandle& app);
// The feedback board in the browser, then "start-anyway" (whether or not the browser started).
NoticeAction send_start_report(const AppHandle& app);
// The main window, then "whats-new" with the version to "main".
NoticeAction show_whats_new(const AppHandle& app, std::string version);

}  // namespace tovik::app
