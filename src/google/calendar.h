// Google Calendar and Tasks: the coming week of the primary calendar and the meeting it holds for a
// person, the tasks completed or deleted in Google, new tasks and their status, and half an hour
// blocked in the calendar. Every call goes through google_request and hands its errors
// back unchanged.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/time.h"
#include "google/client.h"

namespace tovik::google {

inline constexpr std::string_view kTaskNotTakenText = "Google Tasks didn't take it. Try again.";
inline constexpr std::string_view kNoDayText = "That to-do has no day to put it on.";

// Only the first page of each list is read.
inline constexpr int kListLimit = 100;

// What goes into Google as a task or a calendar block.
struct TaskItem {
    std::string title;
    std::string notes;  // the task's notes, the event's description
    std::optional<core::SystemTime> due;
    bool timed = false;  // due carries a time of day (else it holds 10:00 local on its day)
};

// The request addresses (queries in their fixed order, values percent-encoded; times in UTC, whole
// seconds). The task id is percent-encoded as one path segment.
std::string calendar_events_url(core::SystemTime now);
std::string task_states_url(core::SystemTime since);
std::string tasks_url();
std::string task_url(std::string_view task_id);
std::string calendar_insert_url();

// The calendar answer's events by the event rules (cancelled, start-less and non-object items dropped).
// Any answer that is not an object with an "items" array gives none.
std::vector<CalendarEvent> events_from_answer(const core::Json& answer);
// The "id" of each item whose status is "completed" or that is deleted, in answer order.
std::vector<std::string> done_task_ids(const core::Json& answer);

// Reads the coming 7 days when connected and swaps the list into the Google state with the fetch time.
// A failed read changes nothing. Blocking (network).
void fetch_calendar_events();

// The lower-cased alphabetic words of a text (any non-alphabetic character cuts).
std::vector<std::string> lowercase_words(std::string_view text);
// The first held event that has not begun, is not all-day, and has an attendee whose first name word
// is the person (lower-cased, at least 2 characters) or a title word that is. No network call.
std::optional<CalendarEvent> meeting_for(const std::optional<std::string>& person);

// The ids of the tasks updated since `since` that are completed or deleted.
std::expected<std::vector<std::string>, GoogleError> fetch_task_states(core::SystemTime since);

// {"due"?, "notes", "title"}; due is the local calendar date of the due time as "...T00:00:00.000Z".
core::Json task_body(const TaskItem& item);
// {"description", "end", "reminders", "start", "summary"}: the half hour before a timed due time, or
// from an untimed one, in local wall-clock time with its offset and the zone's IANA name. Error:
// kNoDayText without a due time.
std::expected<core::Json, std::string> calendar_block_body(const TaskItem& item);

// A new task in the default list; its id. Error Failed (kTaskNotTakenText) for an answer without one.
std::expected<std::string, GoogleError> add_google_task(const TaskItem& item);
// {"status": "completed"} or {"status": "needsAction"}; the answer is ignored.
std::expected<void, GoogleError> set_google_task_status(std::string_view task_id, bool done);
// A half-hour event in the primary calendar; its "htmlLink" when Google gave one. Error Failed
// (kNoDayText) without a due time.
std::expected<std::optional<std::string>, GoogleError> add_calendar_block(const TaskItem& item);

}  // namespace tovik::google
