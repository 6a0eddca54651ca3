/*
 * Loads the start record strictly and rewrites it as a whole. Bytes go from the store reader
 * through parse_startup_notes into a FileRead, which keeps a missing, an invalid and an unreadable
 * file apart because a rewrite treats them differently. change_startup_file holds the store lock
 * from the read to the write, so two changers can't lose each other's update.
 */
#include "startup/startup_file.h"

#include <functional>
#include <limits>

#include "core/files.h"
#include "core/json.h"
#include "core/log.h"

namespace tovik::startup {

namespace {

constexpr std::string_view kFileName = "startup.json";

// startup.json above this size is not a record (kept aside, like one that does not read).
constexpr std::size_t kMaxFileBytes = 1024 * 1024;

std::filesystem::path file_path() { return core::data_dir() / kFileName; }

// Negative numbers, fractions and quoted digits fail. 4294967295 passes, while 4294967296 is
// refused instead of wrapping to 0.
bool read_count(const core::Json& value, std::uint32_t& out) {
    if (!value.is_number_unsigned()) return false;
    const auto n = value.get<std::uint64_t>();
    if (n > std::numeric_limits<std::uint32_t>::max()) return false;
    out = static_cast<std::uint32_t>(n);
    return true;
}

bool read_text(const core::Json& value, std::optional<std::string>& out) {
    if (value.is_null()) {
        out.reset();
        return true;
    }
    if (!value.is_string()) return false;
    out = value.get<std::string>();
    return true;
}

// What startup.json held.
struct FileRead {
    StartupNotes notes;
    bool invalid = false;                   // a file was there that did not hold a valid record
    std::optional<std::string> unreadable;  // it exists but can't be read: why
};

// Takes no lock itself, so the store lock must be taken before the call.
FileRead read_unlocked() {
    FileRead out;
    auto file = core::read_store_file(file_path(), kMaxFileBytes);
    if (file.state == core::StoreFileState::Unreadable) out.unreadable = file.error;
    if (file.state == core::StoreFileState::TooLarge) out.invalid = true;
    // A missing file leaves here with empty notes and neither mark set, so a change simply creates
    // it.
    if (file.state != core::StoreFileState::Read) return out;
    auto notes = parse_startup_notes(file.bytes);
    out.invalid = !notes;
    out.notes = notes.value_or(StartupNotes{});
    return out;
}

}  // namespace

std::optional<StartupNotes> parse_startup_notes(std::string_view text) {
    core::JsonReadOptions options;
    options.refuse_repeated_keys = true;
    auto parsed = core::json_from_slice(text, options);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    StartupNotes notes;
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
        // One bad known value rejects the whole record: attempts 1 with logins -1 gives none, not
        // a record with attempts 1.
        if (!ok) return std::nullopt;
    }
    return notes;
}

std::string write_startup_notes(const StartupNotes& notes) {
    // The ordered object keeps the keys in the order they are set here, which is the file's key
    // order.
    core::OrderedJson out = core::OrderedJson::object();
    out["attempts"] = notes.attempts;
    out["logins"] = notes.logins;
    out["lastMic"] = notes.lastMic ? core::OrderedJson(*notes.lastMic) : core::OrderedJson(nullptr);
    out["lastHotkey"] = notes.lastHotkey ? core::OrderedJson(*notes.lastHotkey) : core::OrderedJson(nullptr);
    return out.dump(2);
}

StartupNotes read_startup_file() {
    auto lock = core::lock_store(file_path());
    return read_unlocked().notes;
}

void change_startup_file(const std::function<void(StartupNotes&)>& change) {
    const auto failed = [](const std::string& why) {
        core::log_line("startup: couldn't save startup.json (" + why + ")");
    };
    auto lock = core::lock_store(file_path());
    if (!lock) return failed(lock.error());
    FileRead file = read_unlocked();
    // Runs before the unreadable check, so the callback is called, on empty notes, even when
    // nothing will be written.
    change(file.notes);
    if (file.unreadable) return failed("it exists but can't be read: " + *file.unreadable);
    // What the user had is kept aside before it is replaced.
    if (file.invalid) {
        // If the copy can't be made, the bad file stays where it is, since writing now would
        // destroy its only copy.
        if (auto kept = core::keep_bad_copy(file_path()); !kept) return failed(kept.error());
    }
    if (auto written = core::write_file(file_path(), write_startup_notes(file.notes)); !written)
        failed(written.error());
}

void reset_start_attempts() {
    change_startup_file([](StartupNotes& notes) { notes.attempts = 0; });
}

}  // namespace tovik::startup
