// The moment record, its JSON form and the moments store (moments.json): one lock, a cached copy,
// retention at the first load, a whole-file rewrite after every operation, and the scan_running flag.
#pragma once

#include <atomic>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/json_writer.h"
#include "core/time.h"

namespace tovik::moments {

// One post-worthy thing the user did, found by the moments scan.
struct Moment {
    std::string id;     // random UUID v4, lower-case
    std::string title;  // what the user did, starting with a verb in the past tense
    std::string facts;
    std::string why;
    std::string kind;                           // as the model wrote it, lower-cased; never checked against a list
    std::vector<std::string> sources;           // zib ids, in the model's order, repeats kept
    std::string angle = "story";                // "story", "win" or "lesson"; anything else drafts as a story
    std::map<std::string, std::string> drafts;  // post text by platform key ("linkedin", "x", ...)
    core::SystemTime found;
    std::optional<core::SystemTime> posted;
    bool dismissed = false;

    bool operator==(const Moment&) const = default;
    bool open() const { return !posted && !dismissed; }
};

// The default of Moment::angle.
inline constexpr std::string_view kDefaultAngle = "story";

// The top record of moments.json.
struct Stored {
    std::vector<Moment> items;  // in the order added
    std::optional<core::SystemTime> lastScan;
};

// The result of the moments command: the open moments, newest found first, and whether a scan runs.
struct MomentList {
    std::vector<Moment> items;
    bool finding = false;
};

// The eleven keys in declaration order; posted as null when none; times in UTC with "Z".
void write_moment(core::JsonWriter& json, const Moment& moment);
// id, title, why, kind, sources and found are required; facts, angle, drafts, posted and dismissed take
// "", "story", {}, none and false when missing. A wrong type fails the record; unknown keys are skipped.
std::expected<Moment, std::string> moment_from_json(const core::Json& value);
// moments.json's bytes: two-blank indentation, lastScan as null when none.
std::string write_stored(const Stored& stored);
// Strict: a key given twice, trailing data or one bad moment fails the whole file.
std::expected<Stored, std::string> read_stored(std::string_view bytes);
// {"items": [...], "finding": bool}, compact.
std::string write_moment_list(const MomentList& list);

// How long a moment is kept after the first load of a process: open ones 14 days after found, posted
// ones 30 days after posted, dismissed ones (never posted) 30 days after found.
inline constexpr std::chrono::seconds kOpenKeep{1'209'600};
inline constexpr std::chrono::seconds kClosedKeep{2'592'000};
// Keeps the moments whose limit is strictly after now; the order is kept.
void retain_moments(std::vector<Moment>& moments, core::SystemTime now);

// True while a moments scan runs; taken with an atomic exchange so only one scan runs at a time.
extern std::atomic<bool> scan_running;

// Store operations, any thread. Each takes the store lock (in this process, and across processes
// through a lock file beside moments.json), loads the file on first use (an unreadable or invalid file
// counts as empty; another process's rewrite is read again), does its work on the cached record and
// writes the whole record back, also when nothing changed. A file that could not be read is copied
// aside ("moments.json.bad") before the first write over it; a file that exists but can't be opened is
// never written over. Save errors: "couldn't save moments.json ({reason})". Never held across a model
// call or a network wait.

// The open moments, newest found first (stable), and finding = scan_running. A failed save is logged.
MomentList list_moments();
// A copy of the first moment with this id (exact bytes), or none. A failed save is logged.
std::optional<Moment> find_moment(std::string_view id);
// find_moment for a caller that logs the failed save itself: the copy and how the save went.
struct MomentLookup {
    std::optional<Moment> moment;
    std::expected<void, std::string> saved;
};
MomentLookup look_up_moment(std::string_view id);
// drafts[platform] = text on the first moment with this id; nothing for an unknown id.
std::expected<void, std::string> store_moment_draft(std::string_view id, std::string_view platform,
                                                    std::string_view text);

// What moment_update changes; each field is optional.
struct MomentUpdate {
    std::optional<std::string> angle;     // replaces the angle and removes every draft
    std::optional<std::string> platform;  // with draft: drafts[platform] = draft
    std::optional<std::string> draft;
    std::optional<bool> posted;     // true: posted = now
    std::optional<bool> dismissed;  // true: dismissed
};
// Applies the update to the first moment with this id, in the order of MomentUpdate's fields; nothing
// for an unknown id.
std::expected<void, std::string> update_moment(std::string_view id, const MomentUpdate& update);

// The scan's two store steps: copies of every stored moment with lastScan, and the append of new
// moments with lastScan = now.
Stored scan_snapshot();
std::expected<void, std::string> finish_scan(const std::vector<Moment>& found);

}  // namespace tovik::moments
