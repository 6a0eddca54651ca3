// Clock and time zone (both injectable for tests), and the time formats the program writes.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <string>
#include <optional>
#include <string_view>

#include <date/date.h>

namespace tovik::core {

using SystemTime = std::chrono::system_clock::time_point;

// The wall clock. Tests replace it; pass nullptr to go back to the system clock.
SystemTime now();
void set_clock_for_tests(std::function<SystemTime()> clock);

// The local time zone by IANA name ("" = the machine's own). Tests set a fixed zone.
void set_time_zone_for_tests(std::string zone_name);

// The IANA name of the local time zone ("Europe/Berlin"); "UTC" when it can't be read.
std::string local_zone_name();

// Local time as "%Y-%m-%d %H:%M:%S".
std::string format_local(SystemTime t, std::string_view format = "%Y-%m-%d %H:%M:%S");
// The local time of day on a 12-hour clock, hours without a leading zero: "3:05 PM", "12:00 AM".
std::string format_local_clock(SystemTime t);
// UTC as "YYYY-MM-DDTHH:MM:SSZ" (whole seconds).
std::string format_utc_rfc3339(SystemTime t);
// UTC RFC 3339 with the sub-second part only when it is not zero: 3 digits for whole milliseconds, 6 for
// whole microseconds, else 9 ("2026-03-05T15:42:07.123456700Z").
std::string format_utc_rfc3339_exact(SystemTime t);

// The calendar date of a moment in the local time zone.
date::local_days local_day(SystemTime t);
// The moment a local wall-clock time (seconds after local midnight) shows on a local date: the earlier
// one when the clock shows it twice, none when the clock skips it.
std::optional<SystemTime> local_time_on(date::local_days day, std::chrono::seconds time_of_day);

// Reads an RFC 3339 timestamp ("2026-03-05T16:00:07Z", "...+01:00", fractions allowed). A leap second
// (23:59:60 UTC, in any offset) is the moment after 23:59:59, that is 00:00:00 of the next day, with
// its fraction.
std::expected<SystemTime, std::string> parse_rfc3339(std::string_view text);

}  // namespace tovik::core
