// The due-date parser: when a dictated sentence says a promise is due (English words, local calendar).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/time.h"

namespace tovik::todos {

struct ParsedDue {
    core::SystemTime due;
    bool timed = false;  // false: only a day was said, and due is 10:00 local time on it

    bool operator==(const ParsedDue&) const = default;
};

// When the sentence says the thing is due, read against `reference` (a UTC moment) and the local time
// zone; none when it names no day and no time, an impossible date or time, a wall-clock time the local
// clock skips, or an offset beyond the calendar. Pure apart from the time zone; any thread.
std::optional<ParsedDue> parse_due(std::string_view sentence, core::SystemTime reference);

// Case-insensitive matching of a fixed pattern of the program (compiled once and kept).
bool regex_is_match(std::string_view text, std::string_view pattern);
// Every group of the first match, group 0 first, an empty text for a group that took no part.
std::optional<std::vector<std::string>> regex_captures(std::string_view text, std::string_view pattern);

}  // namespace tovik::todos
