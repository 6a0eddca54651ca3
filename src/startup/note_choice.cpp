/*
 * Decides which note a start gets, if any, and words it. current_startup_facts gathers settings,
 * the startup file, history, updater and clock into one value, so choose_startup_note reads no
 * setting or file itself and runs through its rules in order. For an update it takes the headline
 * from update_headline, which picks among the bullets that collect_startup_lines finds.
 * startup_note_log_line turns the finished note into log text. Nothing is kept between calls.
 */
#include "startup/note_choice.h"

#include "core/log.h"
#include "core/text.h"
#include "dictation/key_settings.h"
#include "platform/words.h"
#include "settings/store.h"
#include "history/history.h"
#include "updater/state_files.h"

namespace tovik::startup {

namespace {

using Kind = StartupNotice::Kind;

// The first n Unicode scalar values of UTF-8 text.
std::string first_scalars(std::string_view text, std::size_t n) {
    std::size_t i = 0;
    std::size_t count = 0;
    while (i < text.size() && count < n) {
        // Takes one byte, then the continuation bytes (10xxxxxx) after it, so the cut never falls
        // inside a multi-byte character.
        ++i;
        while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
        ++count;
    }
    return std::string(text.substr(0, i));
}

std::string in_quotes(std::string_view text) { return "\"" + std::string(text) + "\""; }

}  // namespace

StartupFacts current_startup_facts() {
    const settings::Config config = settings::current_config();
    StartupFacts facts;
    facts.hotkey = config.hotkey;
    facts.mic = config.mic;
    facts.startup_note = config.startupNote;
    facts.notes = read_startup_file();
    const auto zibs = history::recent_zibs(1);
    if (!zibs.empty()) facts.newest_zib_date = zibs.front().date;
    facts.critical_update_waiting = updater::critical_update_waiting();
    facts.now = core::now();
    return facts;
}

std::optional<StartupNotice> choose_startup_note(const StartupState& state, const ModelOutcome& outcome,
                                                 const StartupFacts& facts) {
    // Outcomes that need the user come first, before the start kind or the startupNote setting is
    // looked at, so "never" doesn't silence them.
    if (outcome.mic_off) return StartupNotice{Kind::MicOff, {}, {}};
    if (outcome.problem) return StartupNotice{Kind::SetupNeeded, *outcome.problem, {}};
    // Also placed above the "never" check, but only a login start gets this note.
    if (state.start_kind == StartKind::AtLogin && facts.critical_update_waiting)
        return StartupNotice{Kind::ImportantFix, {}, {}};
    if (facts.startup_note == "never") return std::nullopt;
    const std::string key(dictation::talk_key_name(facts.hotkey));
    const std::string hint = "Only listens while you hold " + key + ".";
    switch (state.start_kind) {
        case StartKind::Normal:
            return std::nullopt;
        case StartKind::AfterUpdate:
            if (!state.relaunch) return std::nullopt;
            return StartupNotice{Kind::Updated, state.relaunch->to, update_headline(state.relaunch->notes)};
        case StartKind::AtLogin:
            break;
    }
    const std::string title = "Tovik is ready";
    const std::string mic = facts.mic.empty() ? std::string(platform::platform_words().default_mic_phrase) : facts.mic;
    // The raw setting is compared, not the display phrase in mic. With no recorded value there is
    // nothing to compare. If mic and talk key both changed, only the mic is announced, though the
    // hint still names the new key.
    if (facts.notes.lastMic && *facts.notes.lastMic != facts.mic) {
        return StartupNotice{Kind::Ready, title, "Now using " + mic + ". " + hint};
    }
    if (facts.notes.lastHotkey && *facts.notes.lastHotkey != facts.hotkey) {
        return StartupNotice{Kind::Ready, title, "Your talk key is now " + key + ". " + hint};
    }
    bool old_history = false;
    if (facts.newest_zib_date) {
        if (auto when = core::parse_rfc3339(*facts.newest_zib_date)) {
            // 1,209,600 seconds are 14 days of 86,400 seconds. A missing or unreadable date leaves
            // old_history false.
            old_history = facts.now - *when > std::chrono::seconds(1'209'600);
        }
    }
    // start_startup_notes counts a login before this runs, so counts 1 to 7 get the note and the
    // eighth needs another reason.
    if (facts.notes.logins < 8 || old_history || facts.startup_note == "always") {
        return StartupNotice{Kind::Ready, title, hint};
    }
    return std::nullopt;
}

std::vector<std::string> collect_startup_lines(std::string_view text) {
    std::vector<std::string> items;
    std::size_t start = 0;
    // With <= an empty text still gets one pass, over an empty line; start then becomes size + 1
    // and ends the loop.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        line = core::trim(line);
        if (line.starts_with("- ")) items.emplace_back(line.substr(2));
        start = end + 1;
    }
    return items;
}

std::string update_headline(std::string_view notes) {
    const std::vector<std::string> items = collect_startup_lines(notes);
    if (items.empty()) return "";
    // The first bullet stays the pick when every bullet begins with "**Fixed".
    std::string pick = items.front();
    for (const auto& item : items) {
        if (!item.starts_with("**Fixed")) {
            pick = item;
            break;
        }
    }
    std::string lead;
    // The search starts at 2 to skip the opening stars. "**Faster start:** opens at once" closes
    // at 15, giving "Faster start:" and, without its colon, "Faster start". An unclosed pair falls
    // to the plain branch.
    const std::size_t close = pick.starts_with("**") ? pick.find("**", 2) : std::string::npos;
    if (close != std::string::npos) {
        lead = pick.substr(2, close - 2);
        while (!lead.empty() && (lead.back() == ':' || lead.back() == ' ')) lead.pop_back();
    } else {
        // Trailing dots go because the sentence below adds its own.
        lead = first_scalars(pick, 60);
        while (!lead.empty() && lead.back() == '.') lead.pop_back();
    }
    return items.size() == 1 ? "New: " + lead + "." : "New: " + lead + ", and more.";
}

std::string startup_note_log_line(const StartupNotice& note) {
    std::string line = "startup: note ";
    switch (note.kind) {
        case Kind::GettingReady:
            return line + "GettingReady";
        case Kind::Ready:
            return line + "Ready { title: " + in_quotes(note.first) + ", detail: " + in_quotes(note.second) + " }";
        case Kind::Updated:
            return line + "Updated { version: " + in_quotes(note.first) + ", headline: " + in_quotes(note.second) +
                   " }";
        case Kind::MicOff:
            return line + "MicOff";
        case Kind::SetupNeeded:
            return line + "SetupNeeded(" + in_quotes(note.first) + ")";
        case Kind::StoppedStarting:
            return line + "StoppedStarting";
        case Kind::ImportantFix:
            return line + "ImportantFix";
    }
    return line;
}

}  // namespace tovik::startup
