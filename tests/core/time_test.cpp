// RFC 3339 reading: the accepted shapes, offsets and fractions, and what is refused.
#include "core/time.h"

#include <gtest/gtest.h>

namespace tovik::core {
namespace {

using namespace std::chrono_literals;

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
        ASSERT_EQ(read.has_value(), c.after_base.has_value()) << c.text;
        if (read) EXPECT_EQ(*read, base + *c.after_base) << c.text;
    }
}

}  // namespace
}  // namespace tovik::core
