#include "core/time.h"

#include <date/date.h>
#include <date/tz.h>

#include <cstdio>
#include <mutex>
#include <sstream>

namespace tovik::core {

namespace {

std::mutex g_mutex;
std::function<SystemTime()> g_clock;
std::string g_zone;  // empty: the machine's zone

const date::time_zone* zone() {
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

std::string format_local(SystemTime t, std::string_view format) {
    try {
        auto local = date::make_zoned(zone(), std::chrono::floor<std::chrono::seconds>(t));
        return date::format(std::string(format), local);
    } catch (const std::exception&) {
        return date::format(std::string(format), std::chrono::floor<std::chrono::seconds>(t));
    }
}

std::string format_utc_rfc3339(SystemTime t) {
    return date::format("%Y-%m-%dT%H:%M:%SZ", std::chrono::floor<std::chrono::seconds>(t));
}

std::string format_utc_rfc3339_exact(SystemTime t) {
    const auto whole = std::chrono::floor<std::chrono::seconds>(t);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(t - whole).count();
    std::string out = date::format("%Y-%m-%dT%H:%M:%S", whole);
    if (nanos != 0) {
        char digits[16];
        int width = 9;
        long long value = nanos;
        if (value % 1'000'000 == 0) {
            width = 3;
            value /= 1'000'000;
        } else if (value % 1'000 == 0) {
            width = 6;
            value /= 1'000;
        }
        std::snprintf(digits, sizeof digits, ".%0*lld", width, value);
        out += digits;
    }
    out += 'Z';
    return out;
}

std::expected<SystemTime, std::string> parse_rfc3339(std::string_view text) {
    std::string s(text);
    // Accept a lower-case 't'/'z' and a blank between date and time, as RFC 3339 allows.
    for (auto& c : s) {
        if (c == 't' || c == ' ') c = 'T';
        if (c == 'z') c = 'Z';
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
    return std::chrono::time_point_cast<SystemTime::duration>(tp);
}

}  // namespace tovik::core
