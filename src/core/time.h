// Clock and time zone (both injectable for tests), and the time formats the program writes.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace tovik::core {

using SystemTime = std::chrono::system_clock::time_point;

// The wall clock. Tests replace it; pass nullptr to go back to the system clock.
SystemTime now();
void set_clock_for_tests(std::function<SystemTime()> clock);

// The local time zone by IANA name ("" = the machine's own). Tests set a fixed zone.
void set_time_zone_for_tests(std::string zone_name);

// Local time as "%Y-%m-%d %H:%M:%S".
std::string format_local(SystemTime t, std::string_view format = "%Y-%m-%d %H:%M:%S");
// UTC as "YYYY-MM-DDTHH:MM:SSZ" (whole seconds).
std::string format_utc_rfc3339(SystemTime t);
// UTC as "YYYY-MM-DDTHH:MM:SS[.fff|.ffffff|.fffffffff]Z": a fraction only when it is not zero, with the
// fewest of 3, 6 or 9 digits that hold it exactly.
std::string format_utc_rfc3339_exact(SystemTime t);
// Reads an RFC 3339 timestamp ("2026-03-05T16:00:07Z", "...+01:00", fractions to the nanosecond).
std::expected<SystemTime, std::string> parse_rfc3339(std::string_view text);

}  // namespace tovik::core
