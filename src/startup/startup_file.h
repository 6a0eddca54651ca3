// startup.json (the count of unfinished starts, login starts, the last login's mic and talk key) and
// the in-memory state of this start's startup note.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/mono_clock.h"

namespace tovik::startup {

// The record of startup.json.
struct StartupNotes {
    std::uint32_t attempts = 0;             // starts since the model settled or Tovik exited in order
    std::uint32_t logins = 0;               // starts at login ever counted
    std::optional<std::string> lastMic;     // the `mic` setting at the last login start
    std::optional<std::string> lastHotkey;  // the `hotkey` setting at that moment

    bool operator==(const StartupNotes&) const = default;
};

// The notes in a text; none when the text is not a valid record (a repeated key, a count that is not
// a whole number from 0 to 4294967295, a text field that is neither a string nor null, anything but
// white space after the object). Missing keys take their empty values; unknown keys are ignored.
std::optional<StartupNotes> parse_startup_notes(std::string_view text);

// The file text: the four keys in order, two-space indentation, no newline at the end.
std::string write_startup_notes(const StartupNotes& notes);

// Reads startup.json from the data folder; a missing, unreadable, oversized or invalid file gives empty
// notes.
StartupNotes read_startup_file();

// Reads, changes and writes startup.json under its store lock, in this process and against others
// (setup, exit, the model install thread and "start-anyway" all touch it). A file over 1 MiB or one
// that does not read is kept aside (core::keep_bad_copy) before it is replaced; one that exists but
// can't be read is never replaced. A failed write is logged ("startup: couldn't save startup.json
// (...)") and otherwise ignored.
void change_startup_file(const std::function<void(StartupNotes&)>& change);

// Sets attempts to 0 and writes the file; a write failure is ignored.
void reset_start_attempts();

// The kind of this start: AtLogin ("--background"), AfterUpdate (a relaunch record; wins over AtLogin).
enum class StartKind : std::uint8_t { Normal = 0, AtLogin = 1, AfterUpdate = 2 };

// The updater's record of the update that this start follows.
struct Relaunch {
    std::string from;
    std::string to;
    std::string notes;  // the release notes of the new version
};

// How the speech model settled: its problem text (none when ready) and whether the microphone is
// blocked by privacy settings.
struct ModelOutcome {
    std::optional<std::string> problem;
    bool mic_off = false;
};

// The mic and talk key that a login start recorded in startup.json.
struct LoginSettings {
    std::optional<std::string> mic;
    std::optional<std::string> hotkey;
};

// This start's startup-note state; read and changed only under the startup lock.
struct StartupState {
    std::optional<Relaunch> relaunch;
    std::optional<ModelOutcome> model_outcome;
    core::MonoTime started_at;
    std::optional<core::MonoTime> idle_since;
    bool stopped_twice = false;
    bool zib_started = false;
    bool user_here = false;
    bool decided = false;
    bool notice_on_screen = false;
    bool waiting_for_quiet = false;
    StartKind start_kind = StartKind::Normal;
    // What the previous login start recorded, once this login start has recorded its own; the note
    // compares the settings with these.
    std::optional<LoginSettings> previous_login;
};

}  // namespace tovik::startup
