// The shell's own notice button actions: settings pages, the main window, the start report, what's new.
#pragma once

#include <string>
#include <string_view>

#include "app/app.h"
#include "app/notice_request.h"

namespace tovik::app {

// The product's feedback board (its root page), supplied with the build.
inline constexpr std::string_view kFeedbackBoardUrl = "https://feedback.tovik.app/";

// Each runs at most once, on the pressing thread; whatever fails inside is dropped.
// The settings pages; a page that can't be opened is logged ("settings: couldn't open {page} ({error})").
NoticeAction open_sound_settings();
NoticeAction open_microphone_settings();
NoticeAction open_main(const AppHandle& app);
// The main window, then the application-level event "start-anyway".
NoticeAction open_after_stop(const AppHandle& app);
// The feedback board in the browser, then "start-anyway" (whether or not the browser started).
NoticeAction send_start_report(const AppHandle& app);
// The main window, then "whats-new" with the version to "main".
NoticeAction show_whats_new(const AppHandle& app, std::string version);

}  // namespace tovik::app
