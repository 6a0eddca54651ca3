/*
 * Keeps the small start-up record in startup.json in the data folder. Reads and changes take one
 * mutex, so a change is read, edited and written as one step among this process's threads; other
 * processes are not held off. Parsing is all or nothing: one bad member refuses the whole record,
 * and the defaults are used in its place.
 */
#include "app/startup_notes.h"

#include <functional>
#include <limits>

#include "core/files.h"
#include "core/json.h"

namespace tovik::app {

namespace {

constexpr std::string_view kFileName = "startup.json";

std::mutex& file_mutex() {
    static std::mutex mutex;
    return mutex;
}

// Accepts whole numbers from 0 to 4294967295; -1, 1.5 and 4294967296 are refused, and `out` is
// then left as it was.
bool read_count(const core::Json& value, std::uint32_t& out) {
    if (!value.is_number_unsigned()) return false;
    const auto n = value.get<std::uint64_t>();
    if (n > std::numeric_limits<std::uint32_t>::max()) return false;
    out = static_cast<std::uint32_t>(n);
    return true;
}

// Null is a valid value meaning no text, the form write_startup_notes gives an empty optional.
bool read_text(const core::Json& value, std::optional<std::string>& out) {
    if (value.is_null()) {
        out.reset();
        return true;
    }
    if (!value.is_string()) return false;
    out = value.get<std::string>();
    return true;
}

// The notes on disk; `invalid` tells whether a file was there that did not hold a valid record.
StartupNotes read_unlocked(bool* invalid = nullptr) {
    auto bytes = core::read_file(core::data_dir() / kFileName);
    // Without bytes `invalid` stays untouched, so a missing file gives defaults and no copy is
    // kept aside.
    if (!bytes) return {};
    auto notes = parse_startup_notes(*bytes);
    if (invalid) *invalid = !notes;
    return notes.value_or(StartupNotes{});
}

}  // namespace

std::optional<StartupNotes> parse_startup_notes(std::string_view text) {
    core::JsonReadOptions options;
    options.refuse_repeated_keys = true;
    auto parsed = core::json_from_slice(text, options);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    StartupNotes notes;
    // A missing key keeps its default and an unknown one is skipped, so {"attempts":2} is valid.
    // Unknown keys are gone after the next change, since only the four known ones are written.
    for (const auto& [key, value] : parsed->items()) {
        bool ok = true;
        if (key == "attempts") {
            ok = read_count(value, notes.attempts);
        } else if (key == "logins") {
            ok = read_count(value, notes.logins);
        } else if (key == "lastMic") {
            ok = read_text(value, notes.lastMic);
        } else if (key == "lastHotkey") {
            ok = read_text(value, notes.lastHotkey);
        }
        if (!ok) return std::nullopt;
    }
    return notes;
}

std::string write_startup_notes(const StartupNotes& notes) {
    core::OrderedJson out = core::OrderedJson::object();
    out["attempts"] = notes.attempts;
    out["logins"] = notes.logins;
    out["lastMic"] = notes.lastMic ? core::OrderedJson(*notes.lastMic) : core::OrderedJson(nullptr);
    out["lastHotkey"] = notes.lastHotkey ? core::OrderedJson(*notes.lastHotkey) : core::OrderedJson(nullptr);
    return out.dump(2);
}

StartupNotes read_startup_file() {
    std::lock_guard lock(file_mutex());
    return read_unlocked();
}

// `change` runs with the lock held, and the mutex isn't recursive: calling read_startup_file or
// change_startup_file from inside it would deadlock. After an invalid file it receives the
// defaults. A failed write is not reported to the caller.
void change_startup_file(const std::function<void(StartupNotes&)>& change) {
    std::lock_guard lock(file_mutex());
    bool invalid = false;
    StartupNotes notes = read_unlocked(&invalid);
    change(notes);
    // What the user had is kept aside before it is replaced.
    if (invalid) core::keep_bad_copy(core::data_dir() / kFileName);
    (void)core::write_file(core::data_dir() / kFileName, write_startup_notes(notes));
}

void reset_start_attempts() {
    change_startup_file([](StartupNotes& notes) { notes.attempts = 0; });
}

}  // namespace tovik::app
