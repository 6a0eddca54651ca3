#include "core/time.h"

#include <date/date.h>
#include <date/tz.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <sstream>

#include "core/process_state.h"
#include "core/zone_database.h"

namespace tovik::core {

namespace {

std::mutex g_mutex;
std::function<SystemTime()> g_clock;
std::string g_zone;  // empty: the machine's zone

const date::time_zone* zone() {
    prepare_zone_database();
    std::string name;
    {
        std::lock_guard lock(g_mutex);
        name = g_zone;
    }
    try {
        return name.empty() ? date::current_zone() : date::locate_zone(name);
    } catch (const std::exception&) {
        return date::locate_zone("UTC");
    }
}

}  // namespace

SystemTime now() {
    std::function<SystemTime()> clock;
    {
        std::lock_guard lock(g_mutex);
        clock = g_clock;
    }
    return clock ? clock() : std::chrono::system_clock::now();
}

void set_clock_for_tests(std::function<SystemTime()> clock) {
    std::lock_guard lock(g_mutex);
    g_clock = std::move(clock);
}

void set_time_zone_for_tests(std::string zone_name) {
    std::lock_guard lock(g_mutex);
    g_zone = std::move(zone_name);
}

std::string local_zone_name() {
    try {
        return std::string(zone()->name());
    } catch (const std::exception&) {
        return "UTC";
    }
}

std::string format_local(SystemTime t, std::string_view format) {
    try {
        auto local = date::make_zoned(zone(), std::chrono::floor<std::chrono::seconds>(t));
        return date::format(std::string(format), local);
    } catch (const std::exception&) {
        return date::format(std::string(format), std::chrono::floor<std::chrono::seconds>(t));
    }
}

std::string format_local_clock(SystemTime t) {
    const std::string hm = format_local(t, "%H:%M");
    const int hour = std::stoi(hm.substr(0, 2));
    const int twelve = hour % 12 == 0 ? 12 : hour % 12;
    return std::to_string(twelve) + ":" + hm.substr(3, 2) + (hour < 12 ? " AM" : " PM");
}

std::string format_utc_rfc3339(SystemTime t) {
    return date::format("%Y-%m-%dT%H:%M:%SZ", std::chrono::floor<std::chrono::seconds>(t));
}

std::string format_utc_rfc3339_exact(SystemTime t) {
    const auto secs = std::chrono::floor<std::chrono::seconds>(t);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(t - secs).count();
    std::string out = date::format("%Y-%m-%dT%H:%M:%S", secs);
    if (nanos != 0) {
        char digits[16];
        if (nanos % 1'000'000 == 0) {
            std::snprintf(digits, sizeof digits, ".%03lld", static_cast<long long>(nanos / 1'000'000));
        } else if (nanos % 1'000 == 0) {
            std::snprintf(digits, sizeof digits, ".%06lld", static_cast<long long>(nanos / 1'000));
        } else {
            std::snprintf(digits, sizeof digits, ".%09lld", static_cast<long long>(nanos));
        }
        out += digits;
    }
    return out + "Z";
}

date::local_days local_day(SystemTime t) {
    const auto secs = std::chrono::floor<std::chrono::seconds>(t);
    try {
        return std::chrono::floor<date::days>(zone()->to_local(secs));
    } catch (const std::exception&) {
        return date::local_days(std::chrono::floor<date::days>(secs).time_since_epoch());
    }
}

std::optional<SystemTime> local_time_on(date::local_days day, std::chrono::seconds time_of_day) {
    const date::local_seconds local = day + time_of_day;
    try {
        const auto info = zone()->get_info(local);
        if (info.result == date::local_info::nonexistent) return std::nullopt;
        // unique and ambiguous alike: the first offset gives the earlier moment.
        return SystemTime(
            std::chrono::duration_cast<SystemTime::duration>(local.time_since_epoch() - info.first.offset));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

namespace {

// Holds `s` to the RFC 3339 shape "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)" before the date
// library reads it (its %T takes any run of digits for the seconds, and a long one overflows). A
// fraction longer than nanoseconds is cut to 9 digits. False when the shape is wrong or the offset is
// not a time of day (hours above 23, minutes above 59).
bool hold_to_rfc3339_shape(std::string& s) {
    const auto digits = [&s](std::size_t at, std::size_t n) {
        if (at + n > s.size()) return false;
        return std::all_of(s.begin() + at, s.begin() + at + n, [](char c) { return c >= '0' && c <= '9'; });
    };
    if (!digits(0, 4) || s.size() < 20 || s[4] != '-' || !digits(5, 2) || s[7] != '-' || !digits(8, 2) ||
        s[10] != 'T' || !digits(11, 2) || s[13] != ':' || !digits(14, 2) || s[16] != ':' || !digits(17, 2))
        return false;
    std::size_t at = 19;
    if (s[at] == '.') {
        std::size_t end = at + 1;
        while (end < s.size() && s[end] >= '0' && s[end] <= '9') ++end;
        if (end == at + 1) return false;
        if (end - at - 1 > 9) {
            s.erase(at + 10, end - (at + 10));
            end = at + 10;
        }
        at = end;
    }
    if (s.size() == at + 1) return s[at] == 'Z';
    return s.size() == at + 6 && (s[at] == '+' || s[at] == '-') && digits(at + 1, 2) && s[at + 3] == ':' &&
           digits(at + 4, 2) && s.compare(at + 1, 2, "23") <= 0 && s.compare(at + 4, 2, "59") <= 0;
}

}  // namespace

std::expected<SystemTime, std::string> parse_rfc3339(std::string_view text) {
    std::string s(text);
    // Accept a lower-case 't'/'z' and a blank between date and time, as RFC 3339 allows.
    for (auto& c : s) {
        if (c == 't' || c == ' ') c = 'T';
        if (c == 'z') c = 'Z';
    }
    if (!hold_to_rfc3339_shape(s)) return std::unexpected("not an RFC 3339 time: " + std::string(text));
    // A leap second (second 60) is read as the second before it and counted on into the next minute, as
    // POSIX time counts it: 23:59:60Z is the moment of 00:00:00Z. It exists only at 23:59 UTC.
    const bool leap_second = s.compare(17, 2, "60") == 0;
    if (leap_second) s.replace(17, 2, "59");
    // Moments are held in nanoseconds, which reach from 1677 to 2262: years outside that are refused.
    if (s.compare(0, 4, "1700") < 0 || s.compare(0, 4, "2200") > 0) {
        return std::unexpected("not an RFC 3339 time: " + std::string(text));
    }
    date::sys_time<std::chrono::nanoseconds> tp;
    std::istringstream in(s);
    if (s.ends_with('Z')) {
        s.pop_back();
        in.str(s);
        in >> date::parse("%FT%T", tp);
    } else {
        std::chrono::minutes offset{};
        in >> date::parse("%FT%T%Ez", tp, offset);
    }
    if (in.fail() || in.peek() != std::char_traits<char>::eof()) {
        return std::unexpected("not an RFC 3339 time: " + std::string(text));
    }
    if (leap_second) {
        const auto second_of_day = std::chrono::floor<std::chrono::seconds>(tp) - std::chrono::floor<date::days>(tp);
        if (second_of_day != std::chrono::seconds(86'399)) {
            return std::unexpected("not an RFC 3339 time: " + std::string(text));
        }
        tp += std::chrono::seconds(1);
    }
    return std::chrono::time_point_cast<SystemTime::duration>(tp);
}

namespace {

// Tests' set-ups back to the real ones: the system clock and the machine's zone.
[[maybe_unused]] const bool kRealClockAndZone = core::register_process_state(core::ProcessState::SetUps, [] {
    set_clock_for_tests(nullptr);
    set_time_zone_for_tests("");
});

}  // namespace

}  // namespace tovik::core
