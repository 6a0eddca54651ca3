// What the application does when its main window gains the keyboard focus.
#pragma once

#include <string_view>

#include "app/app.h"

namespace tovik::app {

// The in-program event (no payload) the shell sends on app_events each time the main window gains the
// keyboard focus. Main thread.
inline constexpr std::string_view kMainWindowFocusEvent = "main-window-focus";

// The main window gained the focus: when a refresh is due and Google is connected, the calendar and
// tasks are read again on their own thread (todos::refresh_google_on_focus). Returns at once.
void on_main_window_focus(const AppHandle& app);

// Registers on_main_window_focus for kMainWindowFocusEvent. Once, during setup.
void listen_main_window_focus(const AppHandle& app);

}  // namespace tovik::app
