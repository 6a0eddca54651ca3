// The updater's files in the data folder: updates.json (the staged update and the last good check),
// relaunch.json (left by an install for the next start) and the staged installer Updates/pending.deb
// (Updates/pending.exe on Windows).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tovik::updater {

// An update downloaded, verified and staged, waiting to be installed.
struct Ready {
    std::string version;  // as the feed gives it (normalised)
    bool critical = false;
    std::string notes;  // "" when the feed has none
    bool operator==(const Ready&) const = default;
};

// The content of updates.json.
struct Saved {
    std::optional<Ready> ready;
    std::uint64_t since = 0;                    // Unix seconds when this Ready's version was first stored
    std::optional<std::uint64_t> last_checked;  // Unix seconds of the last check that ended without error
    bool operator==(const Saved&) const = default;
};

// What an install leaves for the next start.
struct Relaunch {
    std::string from;
    std::string to;
    std::string notes;
    bool show_window = false;  // show the main window after the restart (the user pressed Install)
    bool operator==(const Relaunch&) const = default;
};

// The wall clock as whole Unix seconds; 0 for a clock before 1970.
std::uint64_t unix_now();

// updates.json's text: two-space indentation, keys ready, since, lastChecked, no final line break.
std::string write_saved(const Saved& saved);
// Strict: one object and white space after it; unknown keys skipped; repeated keys, wrong types and a
// `ready` without all of version, critical and notes fail.
std::expected<Saved, std::string> read_saved(std::string_view bytes);

// relaunch.json's text: compact, keys from, to, notes, showWindow.
std::string write_relaunch(const Relaunch& relaunch);
// Strict like read_saved; all four keys required.
std::expected<Relaunch, std::string> read_relaunch(std::string_view bytes);

// The paths in the data folder.
std::filesystem::path updates_json_path();
std::filesystem::path relaunch_path();
std::filesystem::path pending_installer_path();  // Updates/pending.deb (pending.exe on Windows)

// A copy of the process-wide Saved; the first call reads updates.json (missing or unreadable: the empty
// Saved, nothing logged). Any thread.
Saved load_saved();
// Writers: change a copy, write updates.json, then replace the in-memory copy (also when the write
// failed, so the run goes on as if it had been saved). Bytes that didn't read are copied aside before
// the first write over them; a file that exists but can't be read, or whose bytes can't be kept aside,
// is never written over. A failure is logged ("update: couldn't save updates.json ({reason})") and
// answered with that text. Callers never overlap (start-up, then one check at a time).
std::expected<void, std::string> mark_checked();                  // lastChecked = now
std::expected<void, std::string> save_ready(const Ready& ready);  // since = now unless the same version was staged
std::expected<void, std::string> clear_ready();                   // ready = none

// Reads relaunch.json and deletes it (whatever its content); none when it is missing or malformed.
std::optional<Relaunch> take_relaunch();
// Writes relaunch.json; a failure is logged ("update: couldn't save relaunch.json ({reason})") and
// answered. Deletes it (a failure is ignored).
std::expected<void, std::string> put_relaunch(const Relaunch& relaunch);
void remove_relaunch();

// Whether a critical update is staged while automatic installs are off.
bool critical_update_waiting();

}  // namespace tovik::updater
