#include "core/time.h"

#include <gtest/gtest.h>

#include <string>

namespace tovik::core {
namespace {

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
        {"2026-03-04T09:05:07.1234567891Z", std::nullopt},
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
        if (t) EXPECT_EQ(format_utc_rfc3339_exact(*t), *c.utc) << c.text;
    }
}

}  // namespace
}  // namespace tovik::core
