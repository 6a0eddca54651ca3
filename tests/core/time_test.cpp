// RFC 3339 reading: the accepted shapes, offsets and fractions, and what is refused before it reaches
// the date parser.
#include "core/time.h"

#include <string>

#include <gtest/gtest.h>

namespace tovik::core {
namespace {

using namespace std::chrono_literals;

// Expected times are given as distances from one base read by the same function, so this table
// checks how the shapes relate to each other. That the absolute time is right is checked by the
// tables below, which format the result again.
TEST(Rfc3339Test, ShapesTable) {
    const SystemTime base = parse_rfc3339("2026-03-05T15:42:07Z").value();
    const struct {
        const char* text;
        std::optional<SystemTime::duration> after_base;  // none: refused
    } cases[] = {
        {"2026-03-05T15:42:07Z", 0ns},
        {"2026-03-05t15:42:07z", 0ns},
        {"2026-03-05 15:42:07Z", 0ns},
        {"2026-03-05T16:42:07+01:00", 0ns},
        {"2026-03-05T14:42:07-01:00", 0ns},
        {"2026-03-05T15:42:07.5Z", 500ms},
        {"2026-03-05T15:42:07.000000100Z", 100ns},
        {"2026-03-05T15:42:07.123456789123Z", 123456789ns},  // cut to nanoseconds
        {"2026-03-05T15:4:07026-!1-01T02:00:00+02:00", std::nullopt},
        {"2026-03-05T15:42:070Z", std::nullopt},
        {"2026-03-05T15:42:07", std::nullopt},
        {"2026-03-05T15:42:07.Z", std::nullopt},
        {"2026-03-05T15:42:07+0100", std::nullopt},
        {"2026-03-05T15:42:07Z ", std::nullopt},
        {"2026-3-05T15:42:07Z", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        auto read = parse_rfc3339(c.text);
        // Once this holds, a time that was read also has an expected distance, so the next line
        // can dereference both.
        ASSERT_EQ(read.has_value(), c.after_base.has_value()) << c.text;
        if (read) EXPECT_EQ(*read, base + *c.after_base) << c.text;
    }
}

// Results are compared as UTC text, so offsets must already be applied: 04:05:07-05:00 is five
// hours behind and reads as 09:05:07Z.
TEST(Rfc3339Read, EveryFieldHasItsFixedWidth) {
    struct Case {
        std::string text;
        std::optional<std::string> utc;  // none: refused
    } cases[] = {
        {"2026-03-04T09:05:07Z", "2026-03-04T09:05:07Z"},
        {"2026-03-04t09:05:07.25z", "2026-03-04T09:05:07.250Z"},
        {"2026-03-04 10:05:07.123456789+01:00", "2026-03-04T09:05:07.123456789Z"},
        {"2026-03-04T04:05:07-05:00", "2026-03-04T09:05:07Z"},
        {"2026-03-04T09:05:07", std::nullopt},
        {"2026-03-04T09:05:07.Z", std::nullopt},
        {"2026-03-04T09:05:07.1234567891Z", "2026-03-04T09:05:07.123456789Z"},  // cut to nanoseconds
        {"2026-3-04T09:05:07Z", std::nullopt},
        {"2026-03-04T09:05:0444444444444444444444444444444447.25Z", std::nullopt},
        {"2026-03-04T10:60:0-+01:00", std::nullopt},
        {"2026-03-04T09:05:07+0100", std::nullopt},
        {"2026-03-04T09:05:07Z ", std::nullopt},
        {"1013-03-04T09:05:07Z", std::nullopt},
    };
    for (const auto& c : cases) {
        auto t = parse_rfc3339(c.text);
        ASSERT_EQ(t.has_value(), c.utc.has_value()) << c.text;
        // The exact format leaves out a zero fraction, writes .25 as .250, and uses nine digits
        // when the time is finer than milliseconds.
        if (t) EXPECT_EQ(format_utc_rfc3339_exact(*t), *c.utc) << c.text;
    }
}

TEST(Rfc3339, Reading) {
    struct Case {
        const char* text;
        const char* utc;  // nullptr: refused
    };
    // The leap second rule looks at UTC, not at the written time. 15:59:60-08:00 is 23:59:60 UTC
    // and becomes the next midnight, while 23:59:60-08:00 is 07:59:60 UTC and is refused. An
    // offset can move the date: 16:00:07+23:59 falls on the day before. Years 1600 and 9999 are
    // well formed yet refused; a 64-bit count of nanoseconds from 1970 spans only about 1677 to
    // 2262.
    const Case cases[] = {
        {"2026-03-05T16:00:07Z", "2026-03-05T16:00:07Z"},
        {"2026-03-05t16:00:07z", "2026-03-05T16:00:07Z"},
        {"2026-03-05 16:00:07Z", "2026-03-05T16:00:07Z"},
        {"2026-03-05T17:00:07+01:00", "2026-03-05T16:00:07Z"},
        {"2026-03-05T10:30:07-05:30", "2026-03-05T16:00:07Z"},
        {"2026-03-05T16:00:07.123456789Z", "2026-03-05T16:00:07.123456789Z"},
        {"2026-03-05T17:00:07.5+01:00", "2026-03-05T16:00:07.500Z"},
        // Leap seconds, as RFC 3339 writes them: only at 23:59 UTC.
        {"1990-12-31T23:59:60Z", "1991-01-01T00:00:00Z"},
        {"1990-12-31T15:59:60-08:00", "1991-01-01T00:00:00Z"},
        {"2016-12-31T23:59:60.25Z", "2017-01-01T00:00:00.250Z"},
        {"2016-12-31T23:58:60Z", nullptr},
        {"2016-12-31T23:59:60-08:00", nullptr},
        {"2016-12-31T23:59:61Z", nullptr},
        // Offsets are times of day.
        {"2026-03-05T16:00:07+23:59", "2026-03-04T16:01:07Z"},
        {"2026-03-05T16:00:07+24:00", nullptr},
        {"2026-03-05T16:00:07-99:00", nullptr},
        {"2026-03-05T16:00:07+01:60", nullptr},
        {"2026-03-05T16:00:07-00:99", nullptr},
        {"2026-06-02T10:00z00Z", nullptr},
        {"2026-06-02T10:00:00", nullptr},
        {"2026-06-02T10:00:00.Z", nullptr},
        {"2026-06-02T10:00:00Zjunk", nullptr},
        {"2026-06-02T10:00:00+0100", nullptr},
        {"2026-6-02T10:00:00Z", nullptr},
        {"9999-03-05T16:00:00Z", nullptr},
        {"1600-03-05T16:00:00Z", nullptr},
        {"", nullptr},
        {"Z", nullptr},
    };
    for (const auto& c : cases) {
        auto t = parse_rfc3339(c.text);
        ASSERT_EQ(t.has_value(), c.utc != nullptr) << c.text;
        if (t) {
            EXPECT_EQ(format_utc_rfc3339_exact(*t), c.utc) << c.text;
        } else {
            // The error repeats the input whole, so a caller can log it without adding the text
            // itself.
            EXPECT_EQ(t.error(), std::string("not an RFC 3339 time: ") + c.text);
        }
    }
}

// The zone is set for the whole process, so it is fixed to UTC before formatting, which makes the
// clock show the hours as written, and set again at the end. Hours 0 and 12 both print as 12, a
// single-digit hour gets no leading zero, and seconds are cut, not rounded: 09:05:59 is still 9:05
// AM.
TEST(LocalClock, TwelveHours) {
    set_time_zone_for_tests("UTC");
    const std::pair<const char*, const char*> cases[] = {
        {"2026-03-05T00:05:00Z", "12:05 AM"}, {"2026-03-05T09:05:59Z", "9:05 AM"},
        {"2026-03-05T12:00:00Z", "12:00 PM"}, {"2026-03-05T23:59:00Z", "11:59 PM"}};
    // The parse result is dereferenced unchecked, so each row needs a valid time.
    for (const auto& [utc, clock] : cases) EXPECT_EQ(format_local_clock(*parse_rfc3339(utc)), clock);
    set_time_zone_for_tests("");
}

}  // namespace
}  // namespace tovik::core
