// The zib history: the Zib record, its JSON form and history.jsonl (one compact record per line).
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace tovik::tidy {

struct Zib {
    std::string id;        // random UUID v4, lower-case
    std::string date;      // UTC "YYYY-MM-DDTHH:MM:SSZ"
    std::string app;
    std::string bundleID;
    std::string style;
    std::string raw;
    std::string text;
    std::string mic;
    std::string tidiedBy;
    std::optional<double> seconds;

    bool operator==(const Zib&) const = default;
};

// Builds a record: new id, date now, style "General", tidiedBy or "Basic cleanup", seconds rounded to
// one decimal (halves away from zero).
Zib new_zib(std::string app, std::string bundleID, std::string raw, std::string text, std::string mic,
            std::optional<std::string> tidiedBy, double seconds);

// Compact JSON, keys in declaration order, seconds null when none or not finite.
core::OrderedJson zib_to_json(const Zib& zib);
std::string write_zib(const Zib& zib);
// The nine text keys are required; seconds may be missing or null; unknown keys are skipped.
std::expected<Zib, std::string> zib_from_json(const core::Json& value);
// One line of history.jsonl: exactly one record, a key given twice fails, trailing white space only.
std::expected<Zib, std::string> read_zib_line(std::string_view line);

// history.jsonl operations; reads never fail (unreadable lines are skipped), writes never report.
void append_history(const Zib& zib);
std::vector<Zib> load_history();
std::vector<Zib> recent_zibs(std::size_t n);
void save_history(const std::vector<Zib>& zibs);
std::vector<Zib> delete_history(const std::vector<std::string>& ids);
void restore_history(std::vector<Zib> zibs);

}  // namespace tovik::tidy
