// The start-up note's choice: which note a start deserves, its headline and its log line.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "startup/startup_file.h"
#include "core/time.h"

namespace tovik::startup {

struct StartupNotice {
    enum class Kind { GettingReady, Ready, Updated, MicOff, SetupNeeded, StoppedStarting, ImportantFix };
    Kind kind = Kind::GettingReady;
    std::string first;   // Ready: title; Updated: version; SetupNeeded: its text
    std::string second;  // Ready: detail; Updated: headline

    bool operator==(const StartupNotice&) const = default;
    // Ready, GettingReady and Updated: dropped when the user is busy or has started talking.
    bool light() const { return kind == Kind::Ready || kind == Kind::GettingReady || kind == Kind::Updated; }
};

// What the choice reads besides the start's state: settings, startup.json, the newest zib, the
// updater, the clock.
struct StartupFacts {
    std::string hotkey;                          // the `hotkey` setting
    std::string mic;                             // the `mic` setting ("" is the system default)
    std::string startup_note;                    // the `startupNote` setting
    StartupNotes notes;                          // startup.json
    std::optional<std::string> newest_zib_date;  // UTC RFC 3339; none with an empty history
    bool critical_update_waiting = false;
    core::SystemTime now;
};

// The facts as they are now (settings, startup.json, history, the updater hook, the wall clock).
StartupFacts current_startup_facts();

// The note for this start and outcome, first rule that applies; none for no note.
std::optional<StartupNotice> choose_startup_note(const StartupState& state, const ModelOutcome& outcome,
                                                 const StartupFacts& facts);

// The bullet items of a text: trimmed lines that begin with "- ", without those two characters.
std::vector<std::string> collect_startup_lines(std::string_view text);

// The headline of an Updated note from release notes: "New: {lead}." or "New: {lead}, and more."; empty
// when the notes hold no bullet.
std::string update_headline(std::string_view notes);

// The log line: "startup: note Ready { title: "…", detail: "…" }", "startup: note SetupNeeded("…")", ...
std::string startup_note_log_line(const StartupNotice& note);

}  // namespace tovik::startup
