/*
 * Finds out when a sentence says something is due by matching fixed English patterns against its
 * lower-case form. parse_due looks for an offset first, and one in minutes or hours answers at
 * once. Otherwise it looks for a day and, through find_time, for a time of day; the order of the
 * tests decides between overlapping wordings. The two are then joined in local time: a day alone
 * gets 10:00, a time alone means its next occurrence, and neither gives no result.
 */
#include "todos/due_date.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <utility>

#include "core/text.h"
#include "todos/todo_regex.h"

namespace tovik::todos {

namespace {

using date::days;
using date::local_days;

constexpr std::string_view kOffset =
    R"(\bin (\d+|a|an|one|two|three|four|five|six|seven|ten|twenty|thirty|a couple of|a few) (minutes?|mins?|hours?|days?|weeks?)\b)";
constexpr std::string_view kDayAfterTomorrow = R"(\bday after tomorrow\b)";
constexpr std::string_view kTomorrow = R"(\btomorrow\b)";
constexpr std::string_view kTodayWords =
    R"(\b(today|tonight|this (morning|afternoon|evening)|eod|end of (the )?day|later today)\b)";
constexpr std::string_view kWeekday = R"(\b(sunday|monday|tuesday|wednesday|thursday|friday|saturday)\b)";
constexpr std::string_view kWeekEnd = R"(\b(end of (the )?week|by the weekend|this week)\b)";
constexpr std::string_view kEndOf = R"(end of)";
constexpr std::string_view kNextWeek = R"(\bnext week\b)";
constexpr std::string_view kMonthDay =
    R"(\b(jan|feb|mar|apr|may|jun|jul|aug|sep|sept|oct|nov|dec)[a-z]*\.? (\d{1,2})\b)";
// Left open at the end so that a full month name fits: "3rd of march" matches up to "mar".
constexpr std::string_view kDayMonth =
    R"(\b(\d{1,2})(?:st|nd|rd|th)? (?:of )?(jan|feb|mar|apr|may|jun|jul|aug|sep|oct|nov|dec))";
constexpr std::string_view kNumericDate = R"(\b(\d{1,2})/(\d{1,2})\b)";
constexpr std::string_view kClock = R"(\b(\d{1,2})(?::(\d{2}))? ?(am|pm|a\.m\.|p\.m\.))";
constexpr std::string_view kAtHour = R"(\b(?:at|by|before|around|until|till) (\d{1,2})(?::(\d{2}))?\b)";
constexpr std::string_view kUnitAfterHour = R"(^ (?:min|hour|day|week|percent|%))";

struct DayPart {
    std::string_view pattern;
    int hour;
};
constexpr DayPart kDayParts[] = {
    {R"(\b(noon|midday|lunchtime)\b)", 12},   {R"(\bafter lunch\b)", 14},
    {R"(\b(eod|end of (the )?day)\b)", 18},   {R"(\b(tonight|this evening|tomorrow evening)\b)", 19},
    {R"(\b(this|tomorrow) afternoon\b)", 15}, {R"(\b(this|tomorrow) morning\b|\bfirst thing\b)", 10},
};

struct NumberWord {
    std::string_view word;
    std::int64_t value;
};
// Holds "couple of" and "few" without their "a", which count_value takes off first.
constexpr NumberWord kNumberWords[] = {
    {"a", 1},    {"an", 1},   {"one", 1}, {"two", 2},   {"couple of", 2}, {"three", 3},   {"few", 3},
    {"four", 4}, {"five", 5}, {"six", 6}, {"seven", 7}, {"ten", 10},      {"twenty", 20}, {"thirty", 30},
};

// In the order of weekday_of, with Sunday as 0, so an index here can be used in the day
// arithmetic.
constexpr std::string_view kWeekdays[] = {"sunday", "monday", "tuesday", "wednesday", "thursday", "friday", "saturday"};
constexpr std::string_view kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                        "jul", "aug", "sep", "oct", "nov", "dec"};

// Calendar days the parser answers for; dates beyond it give no due (moments are held in nanoseconds).
const local_days kFirstDay = local_days(date::year{1800} / 1 / 1);
const local_days kLastDay = local_days(date::year{2200} / 12 / 31);

// None for an empty text, for anything left over after the digits and for a number too large for
// 64 bits.
std::optional<std::int64_t> decimal(std::string_view digits) {
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty()) return std::nullopt;
    return value;
}

std::int64_t count_value(std::string_view count) {
    if (auto n = decimal(count)) return *n;
    while (count.starts_with("a ")) count.remove_prefix(2);
    for (const auto& w : kNumberWords) {
        if (w.word == count) return w.value;
    }
    return 1;
}

// Compares only the first three letters, so "sept" and "september" both give 9. The 0 for an
// unknown word is turned away by calendar_date.
int month_number(std::string_view word) {
    const std::string_view first3 = word.substr(0, 3);
    for (int i = 0; i < 12; ++i) {
        if (kMonths[i] == first3) return i + 1;
    }
    return 0;
}

unsigned weekday_of(local_days day) { return date::weekday(day).c_encoding(); }

// day + n days, none outside the calendar the parser answers for.
std::optional<local_days> add_days(local_days day, std::int64_t n) {
    const std::int64_t span = (kLastDay - kFirstDay).count();
    // Checked before the addition: the calendar spans about 146,000 days, so an n that passes fits
    // the int below and the sum cannot overflow.
    if (n > span || n < -span) return std::nullopt;
    local_days result = day + days(static_cast<int>(n));
    if (result < kFirstDay || result > kLastDay) return std::nullopt;
    return result;
}

// reference + n × unit seconds, none when it leaves the calendar.
std::optional<core::SystemTime> add_seconds(core::SystemTime reference, std::int64_t n, std::int64_t unit) {
    constexpr std::int64_t kLimit = 100LL * 366 * 86'400;  // far inside what a nanosecond clock holds
    // Dividing the limit instead of multiplying n keeps the test itself from overflowing. With
    // 3'600 seconds per unit, up to 878,400 hours pass.
    if (n > kLimit / unit || n < -kLimit / unit) return std::nullopt;
    const auto result = reference + std::chrono::seconds(n * unit);
    const auto day = std::chrono::floor<days>(result);
    if (local_days(day.time_since_epoch()) < kFirstDay || local_days(day.time_since_epoch()) > kLastDay)
        return std::nullopt;
    return result;
}

std::optional<core::Match> first_match(std::string_view text, std::string_view pattern) {
    return cached_regex(pattern).find(text);
}

std::string group(std::string_view text, const core::Match& m, std::size_t i) {
    return i < m.groups.size() ? std::string(m.groups[i].in(text)) : std::string();
}

// The date `month`/`day` in today's year, or next year's when more than 30 days past.
std::optional<local_days> calendar_date(local_days today, std::optional<std::int64_t> month,
                                        std::optional<std::int64_t> day) {
    if (!month || !day || *month < 1 || *month > 12 || *day < 1 || *day > 31) return std::nullopt;
    const date::year_month_day t{today};
    date::year_month_day ymd{t.year(), date::month(static_cast<unsigned>(*month)),
                             date::day(static_cast<unsigned>(*day))};
    if (!ymd.ok()) return std::nullopt;
    // On 20 December, "jan 5" lies more than 30 days back and becomes next January, while "dec 1"
    // stays a date already past.
    if (local_days(ymd) < today - days(30)) {
        ymd = date::year_month_day{t.year() + date::years(1), ymd.month(), ymd.day()};
        // 29 February is valid in a leap year but not in the year after, so the moved date is
        // checked again.
        if (!ymd.ok()) return std::nullopt;
    }
    return local_days(ymd);
}

struct DayFound {
    local_days day;
    // Set for "end of week", which makes 17:00 the time when none was said.
    bool end_of_week = false;
};

struct TimeFound {
    std::int64_t hour = 0;
    std::int64_t minute = 0;
};

// Tries the most explicit form first: a clock time with am or pm, then an hour after a word like
// "at", then a day part, then the end of the week. Minutes are not limited here; parse_due turns
// away values above 59.
std::optional<TimeFound> find_time(std::string_view text, bool end_of_week) {
    if (auto m = first_match(text, kClock)) {
        auto hour = decimal(group(text, *m, 1));
        auto minute = m->groups[2].set ? decimal(group(text, *m, 2)) : std::optional<std::int64_t>(0);
        // The remainder by 12 makes 12 am hour 0 and 12 pm hour 12; 5 pm gives 5 + 12 = 17.
        if (hour && minute) return TimeFound{*hour % 12 + (group(text, *m, 3).starts_with("p") ? 12 : 0), *minute};
    }
    // Goes through all matches, so in "by 5 percent at 3" the skipped first number does not hide
    // the hour after it.
    for (const auto& m : cached_regex(kAtHour).find_all(text)) {
        const std::string_view rest = text.substr(m.end());
        if (cached_regex(kUnitAfterHour).matches(rest) || rest.starts_with("%")) continue;
        auto h = decimal(group(text, m, 1));
        if (!h || *h < 1 || *h > 23) continue;
        auto minute = m.groups[2].set ? decimal(group(text, m, 2)) : std::optional<std::int64_t>(0);
        if (!minute) continue;
        // Without am or pm, 1 to 7 are taken as afternoon or evening: "at 5" is 17:00, "at 8" is
        // 08:00.
        return TimeFound{*h <= 7 ? *h + 12 : *h, *minute};
    }
    for (const auto& part : kDayParts) {
        if (cached_regex(part.pattern).matches(text)) return TimeFound{part.hour, 0};
    }
    if (end_of_week) return TimeFound{17, 0};
    return std::nullopt;
}

std::optional<core::SystemTime> at_local(local_days day, std::int64_t hour, std::int64_t minute) {
    return core::local_time_on(day, std::chrono::hours(hour) + std::chrono::minutes(minute));
}

}  // namespace

bool regex_is_match(std::string_view text, std::string_view pattern) { return cached_regex(pattern).matches(text); }

std::optional<std::vector<std::string>> regex_captures(std::string_view text, std::string_view pattern) {
    auto m = first_match(text, pattern);
    if (!m) return std::nullopt;
    std::vector<std::string> out;
    for (std::size_t i = 0; i < m->groups.size(); ++i) out.push_back(group(text, *m, i));
    return out;
}

std::optional<ParsedDue> parse_due(std::string_view sentence, core::SystemTime reference) {
    const std::string text = core::to_lower(sentence);
    const local_days today = core::local_day(reference);

    // Offsets: hours and minutes answer at once; days and weeks give the offset day.
    std::optional<local_days> offset_day;
    if (auto m = first_match(text, kOffset)) {
        const std::int64_t count = count_value(group(text, *m, 1));
        const std::string unit = group(text, *m, 2);
        if (unit.starts_with("h") || unit.starts_with("m")) {
            // Counted from the reference moment itself, so "in 2 hours" adds 7,200 seconds and any
            // day or time elsewhere in the sentence is ignored.
            auto due = add_seconds(reference, count, unit.starts_with("h") ? 3'600 : 60);
            if (!due) return std::nullopt;
            return ParsedDue{*due, true};
        }
        // Keeps 7 * count below from overflowing before add_days can check its range.
        if (unit.starts_with("w") && (count > std::numeric_limits<std::int64_t>::max() / 7 ||
                                      count < std::numeric_limits<std::int64_t>::min() / 7)) {
            return std::nullopt;
        }
        offset_day = add_days(today, unit.starts_with("w") ? 7 * count : count);
        if (!offset_day) return std::nullopt;
    }

    std::optional<DayFound> day;
    const unsigned wd = weekday_of(today);
    // Must come before the test for "tomorrow", which also matches this wording.
    if (regex_is_match(text, kDayAfterTomorrow)) {
        day = DayFound{today + days(2)};
    } else if (regex_is_match(text, kTomorrow)) {
        day = DayFound{today + days(1)};
    } else if (regex_is_match(text, kTodayWords)) {
        day = DayFound{today};
    } else if (offset_day) {
        day = DayFound{*offset_day};
    } else if (auto m = first_match(text, kWeekday)) {
        const std::string name = group(text, *m, 1);
        unsigned target = 0;
        while (target < 7 && kWeekdays[target] != name) ++target;
        // On a Wednesday (3), "monday" (1) gives (1 + 7 - 3) % 7 = 5 days ahead. A result of 0
        // means today's own weekday was named, and that is taken as a week from now.
        unsigned ahead = (target + 7 - wd) % 7;
        day = DayFound{today + days(ahead == 0 ? 7 : ahead)};
    } else if (regex_is_match(text, kWeekEnd)) {
        // Aims at Friday: on a Wednesday that is (5 + 7 - 3) % 7 = 2 days ahead, and on a Friday
        // it is today itself.
        day = DayFound{today + days((5 + 7 - wd) % 7), regex_is_match(text, kEndOf)};
    } else if (regex_is_match(text, kNextWeek)) {
        unsigned ahead = (1 + 7 - wd) % 7;
        day = DayFound{today + days(ahead == 0 ? 7 : ahead)};
    } else {
        std::optional<local_days> date;
        if (auto m = first_match(text, kMonthDay)) {
            date = calendar_date(today, month_number(group(text, *m, 1)), decimal(group(text, *m, 2)));
        } else if (auto m = first_match(text, kDayMonth)) {
            date = calendar_date(today, month_number(group(text, *m, 2)), decimal(group(text, *m, 1)));
        } else if (auto m = first_match(text, kNumericDate)) {
            // Read as month/day: "3/4" is 4 March.
            date = calendar_date(today, decimal(group(text, *m, 1)), decimal(group(text, *m, 2)));
        }
        if (date) day = DayFound{*date};
    }

    const auto time = find_time(text, day && day->end_of_week);

    if (day && time) {
        if (time->minute > 59) return std::nullopt;
        auto due = at_local(day->day, time->hour, time->minute);
        if (!due) return std::nullopt;
        return ParsedDue{*due, true};
    }
    if (day) {
        auto due = at_local(day->day, 10, 0);
        if (!due) return std::nullopt;
        return ParsedDue{*due, false};
    }
    if (time) {
        if (time->minute > 59) return std::nullopt;
        auto candidate = at_local(today, time->hour, time->minute);
        if (!candidate) return std::nullopt;
        // At 15:00, "at 5" gives 17:00 today, and "at 2" gives 14:00 tomorrow. A time equal to the
        // reference also moves to tomorrow.
        if (*candidate > reference) return ParsedDue{*candidate, true};
        auto due = at_local(today + days(1), time->hour, time->minute);
        if (!due) return std::nullopt;
        return ParsedDue{*due, true};
    }
    return std::nullopt;
}

}  // namespace tovik::todos
