// The work of the to-do page commands and the to-dos' side of the Google connection.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "core/json.h"
#include "todos/todo_needs.h"

namespace tovik::todos {

// todos_list: every stored to-do (done and dismissed too) in stored order, each as its sixteen keys and
// `meeting` ({title, start, link} of google::meeting_for, or null). Holds no to-do lock while it asks
// for meetings.
core::OrderedJson todos_list_json();

// todo_done: done = now (or none), saved, the Google task updated when there is one, "todos-changed".
// The only error is a failed save.
std::expected<void, std::string> set_todo_done(const TodoNeedsHandle& needs, std::string_view id, bool done);
// todo_dismiss: dismissed, saved, "todos-changed". The only error is a failed save.
std::expected<void, std::string> dismiss_todo(const TodoNeedsHandle& needs, std::string_view id);

// todo_send: sends one to-do to Google Tasks ("tasks") or blocks time in Google Calendar ("calendar"),
// at most once each. Unless quiet, a notice tells how it went. Errors: "That to-do is gone.", the
// Google error's text. Blocking (network); never holds the to-do lock across the call.
std::expected<void, std::string> send_todo_to_google(const TodoNeedsHandle& needs, std::string_view id,
                                                     std::string_view target, bool quiet);

// Ticks off the open to-dos whose Google task was completed or deleted. Blocking (network).
void apply_google_completions(const TodoNeedsHandle& needs);

// When the to-do has a Google task, marks it completed or not on a detached thread "google-task" of its
// own, which ends after its one request.
void sync_google_task_status(std::string_view id, bool done);

}  // namespace tovik::todos
