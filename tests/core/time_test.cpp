// RFC 3339 reading: the forms that read, and everything else refused before it reaches the date parser.
#include "core/time.h"

#include <gtest/gtest.h>

namespace tovik::core {
namespace {

TEST(Rfc3339, Reading) {
    struct Case {
        const char* text;
        const char* utc;  // nullptr: refused
    };
    const Case cases[] = {
        {"2026-03-05T16:00:07Z", "2026-03-05T16:00:07Z"},
        {"2026-03-05t16:00:07z", "2026-03-05T16:00:07Z"},
        {"2026-03-05 16:00:07Z", "2026-03-05T16:00:07Z"},
        {"2026-03-05T17:00:07+01:00", "2026-03-05T16:00:07Z"},
        {"2026-03-05T10:30:07-05:30", "2026-03-05T16:00:07Z"},
        {"2026-03-05T16:00:07.123456789Z", "2026-03-05T16:00:07.123456789Z"},
        {"2026-03-05T17:00:07.5+01:00", "2026-03-05T16:00:07.500Z"},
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
            EXPECT_EQ(t.error(), std::string("not an RFC 3339 time: ") + c.text);
        }
    }
}

TEST(LocalClock, TwelveHours) {
    set_time_zone_for_tests("UTC");
    const std::pair<const char*, const char*> cases[] = {
        {"2026-03-05T00:05:00Z", "12:05 AM"}, {"2026-03-05T09:05:59Z", "9:05 AM"},
        {"2026-03-05T12:00:00Z", "12:00 PM"}, {"2026-03-05T23:59:00Z", "11:59 PM"}};
    for (const auto& [utc, clock] : cases) EXPECT_EQ(format_local_clock(*parse_rfc3339(utc)), clock);
    set_time_zone_for_tests("");
}

}  // namespace
}  // namespace tovik::core
