// The zib history: the Zib record, its JSON form and history.jsonl (one compact record per line).
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace tovik::history {

struct Zib {
    std::string id;    // random UUID v4, lower-case
    std::string date;  // UTC "YYYY-MM-DDTHH:MM:SSZ"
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
// The same text as write_zib, appended to `out`.
void append_zib_json(std::string& out, const Zib& zib);
// The records as one compact JSON array: the same text as the compact writer gives for an array of
// zib_to_json values.
std::string write_zibs(const std::vector<Zib>& zibs);
// The nine text keys are required; seconds may be missing or null; unknown keys are skipped.
std::expected<Zib, std::string> zib_from_json(const core::Json& value);
// One line of history.jsonl: exactly one record, a key given twice fails, trailing white space only.
std::expected<Zib, std::string> read_zib_line(std::string_view line);

// The records of history.jsonl's bytes, in file order: one per line (CR LF or LF), and whether any line
// did not read (not a record, not UTF-8, over 1 MiB: that line only is left out). Large texts are read
// in parts side by side on the worker pool (the calling thread reads too and never waits on a queued
// job, so a worker may call this).
struct HistoryText {
    std::vector<Zib> zibs;
    bool unreadable_lines = false;
};
HistoryText read_history_text(std::string_view bytes);

// history.jsonl operations, any thread. Reads never fail: a line that doesn't read (not a record, not
// UTF-8, over 1 MiB) costs that line only, and a file that can't be read (also one over 256 MiB, or a
// FIFO or device in its place) reads as empty. Writes hold
// the store's lock (against other threads and processes) across read-change-write; before a rewrite
// replaces unreadable lines the whole file is copied aside (core::keep_bad_copy), and a file that
// exists but can't be read is never replaced. A failed write is logged ("history: couldn't save
// history.jsonl (...)") and returned as "Couldn't save the history (...)".
std::expected<void, std::string> append_history(const Zib& zib);
std::vector<Zib> load_history();
std::vector<Zib> recent_zibs(std::size_t n);
// Replaces every record (the records given are the whole history).
std::expected<void, std::string> save_history(const std::vector<Zib>& zibs);
// The removed records, in file order.
std::expected<std::vector<Zib>, std::string> delete_history(const std::vector<std::string>& ids);
std::expected<void, std::string> restore_history(std::vector<Zib> zibs);

}  // namespace tovik::history
