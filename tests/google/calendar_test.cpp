/*
 * Runs the calendar and task code against a fake Google server, with both clocks held at a chosen
 * moment. Some tests place events straight into the locked Google state and ask for a person's
 * next meeting. Others set the fake's answer, connect with an access token that is in date, call
 * the code, then compare the request sent and the state left behind. Since the clocks read the
 * fixture's time at each call, a test moves time by assigning to it.
 */
#include "google/calendar.h"

#include <gtest/gtest.h>

#include "google/google_test_support.h"

namespace tovik::google {
namespace {

using core::Json;
using namespace std::chrono_literals;

class CalendarTest : public test::GoogleTest {
protected:
    void SetUp() override {
        GoogleTest::SetUp();
        // The lambdas read now_ when they are called, so a later change to it reaches the code
        // under test at once.
        core::set_clock_for_tests([this] { return now_; });
        core::set_mono_clock_for_tests([this] { return mono_of(now_); });
    }
    // The monotonic clock moves with the wall clock here.
    static core::MonoTime mono_of(core::SystemTime t) {
        return core::MonoTime(std::chrono::duration_cast<core::MonoTime::duration>(t.time_since_epoch()));
    }
    // The result is dereferenced unchecked, so the text must be valid RFC 3339.
    core::SystemTime at(const char* text) { return *core::parse_rfc3339(text); }
    // Replaces the whole list. The lock is released on return, before the test calls the code that
    // reads the events.
    void hold(std::vector<CalendarEvent> events) {
        GoogleStateLock s;
        s->events = std::move(events);
    }
    // It has no due time. The calendar block test adds one itself.
    static TaskItem item() { return {"Send Veska the deck", "Spotted by Tovik.", std::nullopt, false}; }
    // The quarter second is there to show that the times in a request are cut to whole seconds.
    core::SystemTime now_ = *core::parse_rfc3339("2026-03-04T09:05:07.250Z");
};

TEST_F(CalendarTest, MeetingMatchTable) {
    // The link carries the start text, so a match can be traced to one event even where titles
    // would not tell.
    const auto event = [&](std::string title, std::vector<std::string> names, const char* start, bool all_day = false) {
        return CalendarEvent{std::move(title), std::move(names), "https://cal/" + std::string(start), at(start),
                             all_day};
    };
    hold({
        event("Planning", {"Veska Jov", "Ada"}, "2026-03-04T09:05:07.250Z"),  // begins now: never a match
        event("Offsite", {"Ines"}, "2026-03-05T00:00:00Z", true),             // all day
        event("1:1", {"Veska Jov"}, "2026-03-04T10:00:00Z"),
        event("Call with veska", {}, "2026-03-04T11:00:00Z"),
        event("Review", {"jov.smith", "ÅSA Berg"}, "2026-03-04T12:00:00Z"),
        event("Lunch w/ O'Neil", {"Ines"}, "2026-03-04T13:00:00Z"),
        event("Sync", {"Σοφια Παππα"}, "2026-03-04T14:00:00Z"),
    });
    // An empty title means that no meeting may match. A person matches as one whole word in any
    // letter case, also outside ASCII, against a title word or the first word of an attendee's
    // name. "Veska Jov" is two words and so fits none, and "Planning" names only the event that
    // has already begun.
    struct Case {
        std::optional<std::string> person;
        std::optional<std::string> title;
    } cases[] = {
        {"Veska", "1:1"},
        {"VESKA", "1:1"},
        {"Jov", "Review"},  // not the 1:1's second name: the Review's e-mail local part "jov.smith"
        {"åsa", "Review"},
        {"Ines", "Lunch w/ O'Neil"},  // the all-day offsite is skipped
        {"neil", "Lunch w/ O'Neil"},  // the apostrophe cuts the title's words
        {"O'Neil", std::nullopt},     // a person with an apostrophe never matches
        {"Veska Jov", std::nullopt},
        {"Ada", std::nullopt},  // only in the event that has begun
        {"A", std::nullopt},
        {"", std::nullopt},
        {std::nullopt, std::nullopt},
        {"ΣΟΦΙΑ", "Sync"},
        {"Planning", std::nullopt},
    };
    for (const auto& c : cases) {
        auto meeting = meeting_for(c.person);
        EXPECT_EQ(meeting ? std::optional(meeting->title) : std::nullopt, c.title) << c.person.value_or("(none)");
    }
    // Two later events mention Veska, and the earlier one at 10:00 has to win over the call at
    // 11:00.
    EXPECT_EQ(meeting_for(std::string("Veska"))->link, "https://cal/2026-03-04T10:00:00Z");
    // Once the 1:1 has begun, the call titled with the name is next.
    now_ = at("2026-03-04T10:00:00Z");
    EXPECT_EQ(meeting_for(std::string("veska"))->title, "Call with veska");
}

TEST_F(CalendarTest, EventRules) {
    const Json answer = Json::parse(R"({"items":[
        {"id":"1","summary":"Standup","status":"confirmed","htmlLink":"https://cal/1",
         "start":{"dateTime":"2026-03-04T10:30:00+01:00"},
         "attendees":[{"email":"me@x.com","self":true},{"email":"room@x.com","resource":true,"displayName":"Room"},
                      {"displayName":"","email":"e@x.com"},{"email":"jov.smith@x.com"},{"email":"noat"},{"displayName":5},
                      {"displayName":"Veska Jov","self":false}]},
        {"id":"2","status":"cancelled","start":{"dateTime":"2026-03-04T11:00:00Z"}},
        {"id":"3","summary":"No start"},
        {"id":"4","start":{"date":"2026-03-06"},"summary":7},
        {"id":"5","summary":"Odd","start":{"dateTime":"soon","date":"2026-03-07"},"attendees":{"x":1}},
        {"id":"6","summary":"Nothing","start":{"dateTime":"soon"}},
        {"id":"7","summary":"Null time","start":{"dateTime":null,"date":"2026-03-08"},"htmlLink":3},
        {"id":"8","summary":"Far off","start":{"date":"1013-03-06"}},
        "not an object", 5
    ]})");
    auto events = events_from_answer(answer);
    // Entries 1, 4, 5 and 7 remain. Dropped are the cancelled one, the one with no start, the one
    // whose only time is unreadable, the one in the year 1013 and the two that are not objects.
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].title, "Standup");
    // 10:30 at +01:00 is 09:30 UTC.
    EXPECT_EQ(events[0].start, at("2026-03-04T09:30:00Z"));
    EXPECT_FALSE(events[0].all_day);
    EXPECT_EQ(events[0].link, "https://cal/1");
    // The user's own entry and the room are left out. An empty display name is kept as it is and
    // does not fall back to the e-mail. Without a display name the e-mail counts up to its "@", or
    // whole if it has none. An entry with a numeric name and no e-mail gives nothing.
    EXPECT_EQ(events[0].attendees, (std::vector<std::string>{"", "jov.smith", "noat", "Veska Jov"}));
    // A summary that is not a string counts as missing and gets this title.
    EXPECT_EQ(events[1].title, "Busy");
    EXPECT_EQ(events[1].start, at("2026-03-06T00:00:00Z"));
    EXPECT_TRUE(events[1].all_day);
    EXPECT_EQ(events[2].title, "Odd");
    EXPECT_EQ(events[2].start, at("2026-03-07T00:00:00Z"));
    // The start came from the date because "soon" can't be parsed, yet a dateTime string was
    // present, so the event is not all day. In the last event dateTime is null, which counts as
    // absent and makes it all day.
    EXPECT_FALSE(events[2].all_day);
    EXPECT_TRUE(events[2].attendees.empty());
    EXPECT_TRUE(events[3].all_day);
    EXPECT_FALSE(events[3].link);
    // An answer of the wrong shape gives an empty list, not an error.
    for (const char* odd : {"[]", "{}", R"({"items":{}})", "null", "\"x\""})
        EXPECT_TRUE(events_from_answer(Json::parse(odd)).empty()) << odd;
}

TEST_F(CalendarTest, TheCalendarReadReplacesTheEventsOrKeepsThemOnFailure) {
    fetch_calendar_events();  // not connected: no request
    EXPECT_TRUE(server_.requests().empty());
    // The token is good for another hour, so the read needs no renewal first.
    connect_directly(now_ + 1h);
    server_.calendar_answer =
        Json::parse(R"({"items":[{"summary":"Sync","start":{"dateTime":"2026-03-04T10:00:00Z"}}]})");
    fetch_calendar_events();
    auto sent = server_.requests_to("/calendar");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "GET");
    // The window is seven days from now. The 250 ms are dropped and the colons are
    // percent-encoded.
    EXPECT_EQ(sent[0].target,
              "/calendar/v3/calendars/primary/events?timeMin=2026-03-04T09%3A05%3A07Z&timeMax=2026-03-11T09%3A05%3A07Z"
              "&singleEvents=true&orderBy=startTime&maxResults=100"
              "&fields=items%28id%2Csummary%2Cstatus%2Cstart%2ChtmlLink%2Cattendees%28displayName%2Cemail%2Cself%"
              "2Cresource%29%29");
    {
        GoogleStateLock s;
        ASSERT_EQ(s->events.size(), 1u);
        EXPECT_EQ(s->last_fetch, mono_of(now_));
    }
    // A failed read keeps both.
    now_ += 10min;
    server_.refuse_next("/calendar", 500, "{}");
    fetch_calendar_events();
    {
        GoogleStateLock s;
        EXPECT_EQ(s->events.size(), 1u);
        // The clock has moved ten minutes since the good read, so a stamp wrongly renewed by the
        // failure would show here.
        EXPECT_EQ(s->last_fetch, mono_of(now_ - 10min));
    }
    // An answer without items empties the list and stamps the time.
    server_.calendar_answer = Json::object();
    fetch_calendar_events();
    GoogleStateLock s;
    EXPECT_TRUE(s->events.empty());
    EXPECT_EQ(s->last_fetch, mono_of(now_));
}

TEST_F(CalendarTest, TaskStatesCountCompletedAndDeleted) {
    connect_directly(now_ + 1h);
    server_.tasks_answer = Json::parse(R"({"items":[
        {"id":"a","status":"completed"},{"id":"b","status":"needsAction","deleted":true},{"id":"c","status":"needsAction"},
        {"status":"completed"},{"id":5,"status":"completed"},{"id":"d","deleted":"yes"},{"id":"e","status":"completed","deleted":false}
    ]})");
    auto ids = fetch_task_states(at("2026-03-01T12:00:00.900Z"));
    ASSERT_TRUE(ids.has_value());
    // An id is returned when its task is completed or deleted is exactly true. "c" is neither, the
    // string "yes" is not true, and entries whose id is missing or a number are passed over.
    EXPECT_EQ(*ids, (std::vector<std::string>{"a", "b", "e"}));
    // The .900 s is cut off, not rounded up, so changes within that second are still asked for.
    EXPECT_EQ(server_.requests_to("/tasks").back().target,
              "/tasks/v1/lists/@default/tasks?showCompleted=true&showHidden=true&showDeleted=true&maxResults=100"
              "&updatedMin=2026-03-01T12%3A00%3A00Z");
    server_.tasks_answer = Json::array();
    // An answer that is not an object is a success with no ids, unlike the refusal below.
    EXPECT_TRUE(fetch_task_states(now_)->empty());
    server_.refuse_next("/tasks", 403, "{}");
    EXPECT_EQ(fetch_task_states(now_).error(),
              (GoogleError{GoogleError::Kind::Refused, std::string(kSaidNoText), 403}));
}

TEST_F(CalendarTest, TaskAnswersAndStatus) {
    connect_directly(now_ + 1h);
    // The status is 200 but the body has no id, and that still counts as a failure. The error
    // carries no status.
    server_.refuse_next("/tasks", 200, R"({"kind":"tasks#task"})");
    EXPECT_EQ(add_google_task(item()).error(),
              (GoogleError{GoogleError::Kind::Failed, std::string(kTaskNotTakenText)}));
    server_.refuse_next("/calendar", 200, R"({"id":"e"})");
    auto t = item();
    t.due = now_ + 24h;
    auto link = add_calendar_block(t);
    ASSERT_TRUE(link.has_value());
    // Two layers: the outer result says the block was made, the inner optional that the answer
    // held no link.
    EXPECT_FALSE(link->has_value());

    server_.clear_requests();
    // The id must stay one path segment, so its slash, space and question mark are escaped.
    ASSERT_TRUE(set_google_task_status("a/b c?d", true));
    ASSERT_TRUE(set_google_task_status("MTIz", false));
    auto sent = server_.requests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].method, "PATCH");
    EXPECT_EQ(sent[0].target, "/tasks/v1/lists/@default/tasks/a%2Fb%20c%3Fd");
    EXPECT_EQ(sent[0].body, R"({"status":"completed"})");
    EXPECT_EQ(sent[1].target, "/tasks/v1/lists/@default/tasks/MTIz");
    EXPECT_EQ(sent[1].body, R"({"status":"needsAction"})");
    // Dropping the tokens makes the next calls fail as not connected.
    store_google_tokens(std::nullopt);
    const GoogleError not_connected{GoogleError::Kind::NotConnected, std::string(kConnectFirstText)};
    EXPECT_EQ(set_google_task_status("MTIz", true).error(), not_connected);
    EXPECT_EQ(add_google_task(item()).error(), not_connected);
}

TEST_F(CalendarTest, WordsAreAlphabeticRunsLowerCased) {
    // Digits, apostrophes and hyphens all end a word: "2x" leaves "x", and "O'Neil-Smith" gives
    // three words.
    EXPECT_EQ(lowercase_words("Call with O'Neil-Smith, 2x ÉMILE"),
              (std::vector<std::string>{"call", "with", "o", "neil", "smith", "x", "émile"}));
    EXPECT_TRUE(lowercase_words(" 12 ,. ").empty());
}

}  // namespace
}  // namespace tovik::google
