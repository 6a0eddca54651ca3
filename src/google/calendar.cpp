/*
 * Builds the addresses and JSON bodies for Google Calendar and Tasks, sends them through
 * google_request and turns the answers into plain values. fetch_calendar_events puts the parsed
 * events into the shared Google state, and meeting_for later searches that list without touching
 * the network, so it finds nothing until a fetch has succeeded. The task and calendar-block calls
 * keep nothing here: they build a body, send it and pick one member out of the answer.
 */
#include "google/calendar.h"

#include "core/mono_clock.h"

#include <date/date.h>

#include <sstream>

#include "core/http.h"
#include "core/text.h"

namespace tovik::google {

namespace {

using core::Json;

constexpr std::chrono::seconds kWeek{7 * 86'400};
constexpr std::chrono::seconds kHalfHour{1'800};
// Google sends back only the members named here, so a new member read in event_from_item must be
// added to this list too.
constexpr std::string_view kEventFields =
    "items(id,summary,status,start,htmlLink,attendees(displayName,email,self,resource))";

std::string query_time(core::SystemTime t) { return core::percent_encode(core::format_utc_rfc3339(t)); }

// Gives midnight UTC of the day, not local midnight. The range test runs on whole days, before the
// conversion to nanoseconds that could overflow.
std::optional<core::SystemTime> date_start(const std::string& text) {
    date::sys_days day;
    std::istringstream in(text);
    in >> date::parse("%Y-%m-%d", day);
    // Tested before peek, because peek at the end of the input can itself set the fail bit and
    // would make a good date look bad.
    if (in.fail()) return std::nullopt;
    // Nothing but the date may be there.
    if (in.peek() != std::char_traits<char>::eof()) return std::nullopt;
    // Moments are held in nanoseconds, which reach from 1677 to 2262.
    using namespace date::literals;
    if (day < date::sys_days(1700_y / 1 / 1) || day > date::sys_days(2200_y / 12 / 31)) return std::nullopt;
    return core::SystemTime(day);
}

std::optional<CalendarEvent> event_from_item(const Json& item) {
    if (!item.is_object()) return std::nullopt;
    if (const std::string* status = core::json_text_member(item, "status"); status && *status == "cancelled")
        return std::nullopt;
    const Json* start = core::json_member(item, "start");
    if (!start || !start->is_object()) return std::nullopt;
    CalendarEvent event;
    std::optional<core::SystemTime> when;
    if (const std::string* date_time = core::json_text_member(*start, "dateTime")) {
        if (auto parsed = core::parse_rfc3339(*date_time)) when = *parsed;
    }
    // The plain date is tried when dateTime is absent and also when it can't be parsed.
    if (!when) {
        if (const std::string* day = core::json_text_member(*start, "date")) when = date_start(*day);
    }
    if (!when) return std::nullopt;
    event.start = *when;
    const Json* date_time = core::json_member(*start, "dateTime");
    // Follows whether dateTime is there, not which of the two texts gave the start.
    event.all_day = !date_time || date_time->is_null();
    if (const Json* attendees = core::json_member(item, "attendees"); attendees && attendees->is_array()) {
        for (const Json& a : *attendees) {
            // The user and booked rooms or equipment are left out, so meeting_for matches only
            // other people.
            if (core::json_true_member(a, "self") || core::json_true_member(a, "resource")) continue;
            if (const std::string* name = core::json_text_member(a, "displayName")) {
                event.attendees.push_back(*name);
            } else if (const std::string* email = core::json_text_member(a, "email")) {
                // Without an '@' find gives npos and the whole text is kept. A mailbox part
                // "sam.work" is later cut into "sam" and "work", so it still matches the person
                // "sam".
                event.attendees.push_back(email->substr(0, email->find('@')));
            }
        }
    }
    const std::string* summary = core::json_text_member(item, "summary");
    event.title = summary ? *summary : "Busy";
    if (const std::string* link = core::json_text_member(item, "htmlLink")) event.link = *link;
    return event;
}

// %Ez writes the offset with a colon, "+02:00" and not "+0200", as RFC 3339 wants it.
std::string local_date_time(core::SystemTime t) { return core::format_local(t, "%Y-%m-%dT%H:%M:%S%Ez"); }

}  // namespace

// singleEvents turns a repeating event into its single occurrences, which orderBy=startTime
// requires. meeting_for relies on that order: its first match is the earliest one. Events already
// running are in the answer as well, since timeMin is compared with their end.
std::string calendar_events_url(core::SystemTime now) {
    return google_endpoints().api + "/calendar/v3/calendars/primary/events?timeMin=" + query_time(now) +
           "&timeMax=" + query_time(now + kWeek) +
           "&singleEvents=true&orderBy=startTime&maxResults=" + std::to_string(kListLimit) +
           "&fields=" + core::percent_encode(kEventFields);
}

// Completed, hidden and deleted tasks are left out of the list by default, and those are the ones
// done_task_ids looks for.
std::string task_states_url(core::SystemTime since) {
    return tasks_url() +
           "?showCompleted=true&showHidden=true&showDeleted=true&maxResults=" + std::to_string(kListLimit) +
           "&updatedMin=" + query_time(since);
}

std::string tasks_url() { return google_endpoints().api + "/tasks/v1/lists/@default/tasks"; }

std::string task_url(std::string_view task_id) { return tasks_url() + "/" + core::percent_encode(task_id); }

std::string calendar_insert_url() { return google_endpoints().api + "/calendar/v3/calendars/primary/events"; }

std::vector<CalendarEvent> events_from_answer(const Json& answer) {
    std::vector<CalendarEvent> events;
    const Json* items = core::json_member(answer, "items");
    if (!items || !items->is_array()) return events;
    for (const Json& item : *items) {
        if (auto event = event_from_item(item)) events.push_back(std::move(*event));
    }
    return events;
}

// A deleted task counts as done whatever its status says; an item without a text id is skipped.
std::vector<std::string> done_task_ids(const Json& answer) {
    std::vector<std::string> ids;
    const Json* items = core::json_member(answer, "items");
    if (!items || !items->is_array()) return ids;
    for (const Json& item : *items) {
        const std::string* status = core::json_text_member(item, "status");
        const bool done = (status && *status == "completed") || core::json_true_member(item, "deleted");
        if (!done) continue;
        if (const std::string* id = core::json_text_member(item, "id")) ids.push_back(*id);
    }
    return ids;
}

void fetch_calendar_events() {
    if (!google_connected()) return;
    auto answer = google_request("GET", calendar_events_url(core::now()), std::nullopt);
    if (!answer) return;
    // Request and parsing run without the Google lock, which google_request takes for itself; only
    // the swap below holds it.
    auto events = events_from_answer(*answer);
    GoogleStateLock s;
    if (!s->tokens) return;  // disconnected while the events were on their way
    s->events = std::move(events);
    s->last_fetch = core::mono_now();
}

// "Sam's 1:1" gives "sam" and "s": digits and punctuation cut and are dropped.
std::vector<std::string> lowercase_words(std::string_view text) {
    std::vector<std::string> words;
    std::string word;
    const std::string lower = core::to_lower(text);
    core::for_each_char(lower, [&](char32_t cp, std::size_t) {
        if (core::is_alphabetic(cp)) {
            core::append_utf8(word, cp);
        } else if (!word.empty()) {
            words.push_back(std::move(word));
            // A moved-from string has no promised content, so it is emptied before the next word
            // is gathered.
            word.clear();
        }
    });
    // A word that reaches the end of the text has no cutting character after it and is added here.
    if (!word.empty()) words.push_back(std::move(word));
    return words;
}

// The person must be one alphabetic word: a key with a space or hyphen equals none of the words
// compared. The lock is held for the whole search, and the event is returned as a copy.
std::optional<CalendarEvent> meeting_for(const std::optional<std::string>& person) {
    if (!person) return std::nullopt;
    const std::string key = core::to_lower(*person);
    // A single letter would match leftovers such as the "s" of "Sam's".
    if (core::char_count(key) < 2) return std::nullopt;
    GoogleStateLock s;
    for (const CalendarEvent& event : s->events) {
        if (event.all_day) continue;
        if (!(event.start > core::now())) continue;
        bool match = false;
        for (const std::string& name : event.attendees) {
            auto words = lowercase_words(name);
            // Only the first word of an attendee counts, while any title word does: "sam" misses
            // the attendee "Lee Sam" but finds the title "Lunch with Sam".
            if (!words.empty() && words.front() == key) {
                match = true;
                break;
            }
        }
        if (!match) {
            for (const std::string& word : lowercase_words(event.title)) {
                if (word == key) {
                    match = true;
                    break;
                }
            }
        }
        if (match) return event;
    }
    return std::nullopt;
}

std::expected<std::vector<std::string>, GoogleError> fetch_task_states(core::SystemTime since) {
    auto answer = google_request("GET", task_states_url(since), std::nullopt);
    if (!answer) return std::unexpected(answer.error());
    return done_task_ids(*answer);
}

Json task_body(const TaskItem& item) {
    Json body = Json::object();
    // The local day is written as if it were UTC. Due at 00:30 on the 5th in a +02:00 zone is
    // still the 4th in UTC, yet the body says the 5th.
    if (item.due) body["due"] = date::format("%Y-%m-%d", core::local_day(*item.due)) + "T00:00:00.000Z";
    body["notes"] = item.notes;
    body["title"] = item.title;
    return body;
}

std::expected<Json, std::string> calendar_block_body(const TaskItem& item) {
    if (!item.due) return std::unexpected(std::string(kNoDayText));
    // Timed for 15:00 blocks 14:30 to 15:00; untimed, held at 10:00, blocks 10:00 to 10:30.
    const core::SystemTime start = item.timed ? *item.due - kHalfHour : *item.due;
    const core::SystemTime end = start + kHalfHour;
    const std::string zone = core::local_zone_name();
    Json body = Json::object();
    body["description"] = item.notes;
    body["end"] = Json{{"dateTime", local_date_time(end)}, {"timeZone", zone}};
    body["reminders"] = Json{{"useDefault", true}};
    body["start"] = Json{{"dateTime", local_date_time(start)}, {"timeZone", zone}};
    body["summary"] = item.title;
    return body;
}

std::expected<std::string, GoogleError> add_google_task(const TaskItem& item) {
    auto answer = google_request("POST", tasks_url(), task_body(item));
    if (!answer) return std::unexpected(answer.error());
    if (const std::string* id = core::json_text_member(*answer, "id")) return *id;
    // An accepted request whose body isn't readable JSON arrives as null and ends here too.
    return std::unexpected(GoogleError{GoogleError::Kind::Failed, std::string(kTaskNotTakenText)});
}

std::expected<void, GoogleError> set_google_task_status(std::string_view task_id, bool done) {
    // PATCH changes just the members it is sent, so title, notes and due date stay.
    auto answer = google_request("PATCH", task_url(task_id), Json{{"status", done ? "completed" : "needsAction"}});
    if (!answer) return std::unexpected(answer.error());
    return {};
}

// The body is built first, so a to-do without a day fails before any request. An empty optional is
// a success: the event was accepted but the answer had no link.
std::expected<std::optional<std::string>, GoogleError> add_calendar_block(const TaskItem& item) {
    auto body = calendar_block_body(item);
    if (!body) return std::unexpected(GoogleError{GoogleError::Kind::Failed, body.error()});
    auto answer = google_request("POST", calendar_insert_url(), *body);
    if (!answer) return std::unexpected(answer.error());
    if (const std::string* link = core::json_text_member(*answer, "htmlLink")) return std::optional<std::string>(*link);
    return std::optional<std::string>();
}

}  // namespace tovik::google
