/*
 * Checks that parse_due turns a phrase and a reference moment into the right due time, and whether
 * it counts as a timed moment or a whole day. Sentences are compared as local wall-clock text in
 * two zones, then around clock changes as UTC. The zone is shared state that has to be set before
 * a reference is built, a sentence parsed or a result printed. The last test covers the two regex
 * helpers alone.
 */
#include "todos/due_date.h"

#include <gtest/gtest.h>

#include "core/time.h"

namespace tovik::todos {
namespace {

class DueDate : public ::testing::Test {
protected:
    // A local wall-clock moment "YYYY-MM-DD HH:MM" in the zone set.
    static core::SystemTime local(std::string_view text) {
        // Fields are read by fixed position, so the text needs leading zeros: "2026-06-10 09:00"
        // has its hour at offset 11.
        const int y = std::stoi(std::string(text.substr(0, 4)));
        const unsigned mo = std::stoul(std::string(text.substr(5, 2)));
        const unsigned d = std::stoul(std::string(text.substr(8, 2)));
        const int h = std::stoi(std::string(text.substr(11, 2)));
        const int mi = std::stoi(std::string(text.substr(14, 2)));
        auto t = core::local_time_on(date::local_days(date::year{y} / mo / d),
                                     std::chrono::hours(h) + std::chrono::minutes(mi));
        // A wall-clock time that the zone skips has no moment. The test is then marked as failed
        // and goes on with a default time instead of reading an empty value.
        EXPECT_TRUE(t) << text;
        return t.value_or(core::SystemTime{});
    }

    // Puts the moment and the timed flag into one string, so a single comparison covers both and a
    // missing result reads "none".
    static std::string shown(const std::optional<ParsedDue>& due) {
        if (!due) return "none";
        return core::format_local(due->due, "%Y-%m-%d %H:%M") + (due->timed ? " timed" : " day");
    }
};

TEST_F(DueDate, SentencesAgainstAWednesdayMorningInTwoZones) {
    struct Case {
        const char* reference;  // local
        const char* sentence;
        const char* expected;  // local, or "none"
    };
    // A day without a time is given as 10:00 and marked "day". A bare hour is read as working
    // time: "at 3" is 15:00, while "at 8" stays in the morning and, being past at 09:00, moves to
    // the next day. A weekday name skips today, so Wednesday is a week off. "March 5" moves to
    // 2027, but June 1, nine days back, stays in 2026. Impossible times and dates such as 5:75pm
    // or 2/30 give none, even with "tomorrow" beside them.
    const Case cases[] = {
        {"2026-06-10 09:00", "I'll call you in 2 hours.", "2026-06-10 11:00 timed"},
        {"2026-06-10 09:00", "back in a few minutes", "2026-06-10 09:03 timed"},
        {"2026-06-10 09:00", "in a couple of days", "2026-06-12 10:00 day"},
        {"2026-06-10 09:00", "in 20 days", "2026-06-30 10:00 day"},
        {"2026-06-10 09:00", "in twenty days", "2026-06-30 10:00 day"},
        {"2026-06-10 09:00", "in 2 weeks", "2026-06-24 10:00 day"},
        {"2026-06-10 09:00", "in eight days", "none"},
        {"2026-06-10 09:00", "tomorrow in 3 hours", "2026-06-10 12:00 timed"},
        {"2026-06-10 09:00", "I'll send it tomorrow", "2026-06-11 10:00 day"},
        {"2026-06-10 09:00", "tomorrow afternoon", "2026-06-11 15:00 timed"},
        {"2026-06-10 09:00", "the day after tomorrow", "2026-06-12 10:00 day"},
        {"2026-06-10 09:00", "on Wednesday", "2026-06-17 10:00 day"},
        {"2026-06-10 09:00", "next Monday", "2026-06-15 10:00 day"},
        {"2026-06-10 09:00", "Monday", "2026-06-15 10:00 day"},
        {"2026-06-10 09:00", "tomorrow, not Friday", "2026-06-11 10:00 day"},
        {"2026-06-10 09:00", "end of the week", "2026-06-12 17:00 timed"},
        {"2026-06-10 09:00", "by the weekend", "2026-06-12 10:00 day"},
        {"2026-06-13 09:00", "end of the week", "2026-06-19 17:00 timed"},
        {"2026-06-13 09:00", "by the weekend", "2026-06-19 10:00 day"},
        {"2026-06-15 09:00", "next week", "2026-06-22 10:00 day"},
        {"2026-06-14 09:00", "next week", "2026-06-15 10:00 day"},
        {"2026-06-10 09:00", "at 3", "2026-06-10 15:00 timed"},
        {"2026-06-10 09:00", "at 8", "2026-06-11 08:00 timed"},
        {"2026-06-10 09:00", "at 7:30", "2026-06-10 19:30 timed"},
        {"2026-06-10 09:00", "at 0", "none"},
        {"2026-06-10 09:00", "at 24", "none"},
        {"2026-06-10 09:00", "by 5 minutes", "none"},
        {"2026-06-10 09:00", "by 10 percent", "none"},
        {"2026-06-10 09:00", "by 10%", "none"},
        {"2026-06-10 09:00", "up by 10% at 4", "2026-06-10 16:00 timed"},
        {"2026-06-10 09:00", "12am", "2026-06-11 00:00 timed"},
        {"2026-06-10 09:00", "12pm", "2026-06-10 12:00 timed"},
        {"2026-06-10 09:00", "5:30 p.m.", "2026-06-10 17:30 timed"},
        {"2026-06-10 09:00", "5:75pm tomorrow", "none"},
        {"2026-06-10 09:00", "first thing", "2026-06-10 10:00 timed"},
        {"2026-06-10 10:00", "first thing", "2026-06-11 10:00 timed"},
        {"2026-06-10 09:00", "March 5", "2027-03-05 10:00 day"},
        {"2026-06-10 09:00", "5th of march", "2027-03-05 10:00 day"},
        {"2026-06-10 09:00", "3/5", "2027-03-05 10:00 day"},
        {"2026-06-10 09:00", "June 1", "2026-06-01 10:00 day"},
        {"2026-06-10 09:00", "Sept. 9 at 9", "2026-09-09 09:00 timed"},
        {"2026-06-10 09:00", "2/30", "none"},
        {"2026-06-10 09:00", "by eod", "2026-06-10 18:00 timed"},
        {"2026-06-10 19:00", "later today", "2026-06-10 10:00 day"},
        {"2026-06-10 09:00", "I'll look into it", "none"},
        {"2026-06-10 09:00", "in 99999999999 days", "none"},
        {"2026-06-10 09:00", "in 99999999999 hours", "none"},
        {"2026-06-10 09:00", "in 99999999999999999999 days", "2026-06-11 10:00 day"},
        {"2026-06-10 09:00", "BY EOD TOMORROW", "2026-06-11 18:00 timed"},
    };
    for (const char* zone : {"America/New_York", "Asia/Kolkata"}) {
        // Set before local() runs, since the same wall-clock text is a different moment in each
        // zone. The expected texts hold for both zones, including Kolkata with its half-hour
        // offset.
        core::set_time_zone_for_tests(zone);
        for (const auto& c : cases) {
            EXPECT_EQ(shown(parse_due(c.sentence, local(c.reference))), c.expected)
                << zone << ": " << c.sentence << " at " << c.reference;
        }
    }
}

TEST_F(DueDate, ClockChangesTakeTheEarlierTimeAndSkipMissingOnes) {
    struct Case {
        const char* zone;
        const char* reference;  // UTC
        const char* sentence;
        const char* expected;  // UTC, or "none"
    };
    // In Berlin, 2:30 on 25 October happens twice, and the earlier one, still at UTC+2, is 00:30Z.
    // A plain "tomorrow" means 10:00 by the new offset, so 08:00Z on 29 March. "in 2 hours" counts
    // elapsed time: 00:30Z becomes 02:30Z, although the local clock moves from 01:30 to 04:30.
    const Case cases[] = {
        // Berlin: 2026-03-29 02:00 becomes 03:00; 2026-10-25 03:00 becomes 02:00 again.
        {"Europe/Berlin", "2026-03-28T11:00:00Z", "tomorrow at 2:30am", "none"},
        {"Europe/Berlin", "2026-03-28T11:00:00Z", "tomorrow", "2026-03-29T08:00:00Z"},
        {"Europe/Berlin", "2026-10-24T10:00:00Z", "tomorrow at 2:30am", "2026-10-25T00:30:00Z"},
        {"Europe/Berlin", "2026-03-29T00:30:00Z", "in 2 hours", "2026-03-29T02:30:00Z"},
        // New York: 2026-03-08 02:00 becomes 03:00; 2026-11-01 02:00 becomes 01:00 again.
        {"America/New_York", "2026-03-07T17:00:00Z", "tomorrow at 2:15am", "none"},
        {"America/New_York", "2026-10-31T16:00:00Z", "tomorrow at 1:30am", "2026-11-01T05:30:00Z"},
        {"America/New_York", "2026-10-31T16:00:00Z", "tomorrow", "2026-11-01T15:00:00Z"},
    };
    for (const auto& c : cases) {
        core::set_time_zone_for_tests(c.zone);
        // The reference is dereferenced unchecked, so the table must hold valid RFC 3339 times.
        auto due = parse_due(c.sentence, *core::parse_rfc3339(c.reference));
        // Compared in UTC because local text would look the same for both passes of a repeated
        // hour.
        EXPECT_EQ(due ? core::format_utc_rfc3339(due->due) : "none", c.expected) << c.zone << ": " << c.sentence;
    }
}

TEST_F(DueDate, RegexHelpers) {
    // Case is ignored beyond ASCII, and the closing \b matches only if the accented letter counts
    // as part of a word.
    EXPECT_TRUE(regex_is_match("Call JOSÉ", R"(\bjosé\b)"));
    auto groups = regex_captures("at 5 pm", R"(\b(\d{1,2})(?::(\d{2}))? ?(am|pm))");
    ASSERT_TRUE(groups);
    // Index 0 is the whole match. The minutes group took no part, but keeps its place as an empty
    // string, so "pm" stays at index 3.
    EXPECT_EQ(*groups, (std::vector<std::string>{"5 pm", "5", "", "pm"}));
    EXPECT_FALSE(regex_captures("nothing", R"(\d)"));
}

}  // namespace
}  // namespace tovik::todos
