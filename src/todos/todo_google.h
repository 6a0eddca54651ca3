// The to-dos' side of the Google connection: what a to-do goes into Google with, and the passes that
// keep the calendar events and the to-dos' Google state fresh: the hourly thread "google" and the
// refresh when the main window gains the focus.
#pragma once

#include <chrono>
#include <string>

#include "google/calendar.h"
#include "todos/todo_needs.h"
#include "todos/todo_store.h"

namespace tovik::todos {

// The note that goes with a to-do into Google: the quote line, a blank line, and the spotted line.
std::string task_note_text(const Todo& todo);
// The to-do's title, note and due time as Google takes them.
google::TaskItem task_item(const Todo& todo);

inline constexpr std::chrono::seconds kGoogleThreadPeriod{3'600};
// A focus refresh is due when the last accepted calendar answer is more than this old.
inline constexpr std::chrono::seconds kFocusRefreshAfter{300};

// One pass of the thread "google": when connected and the to-do feature is on, the calendar read, the
// completion pass and "todos-changed". Blocking (network).
void run_google_pass(const TodoNeedsHandle& needs);

// Starts the thread "google" (a core::RepeatingThread: a pass at once, then one `period` after the end of
// each) with its own copy of the handle; it runs until the process ends (core::end_process). Once per process; later
// calls do nothing. Ends the program with "google thread: {error}" when the thread can't be started.
void start_google_thread(const TodoNeedsHandle& needs, std::chrono::milliseconds period = kGoogleThreadPeriod);

// When a refresh is due and Google is connected, starts a detached thread "google-focus" that reads the
// calendar, runs the completion pass and sends "todos-changed", then ends (bounded by the HTTP
// time-outs). Returns at once; true when it asked for one (a thread that can't start is logged).
bool refresh_google_on_focus(const TodoNeedsHandle& needs);

}  // namespace tovik::todos
