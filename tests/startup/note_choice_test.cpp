/*
 * Checks how a startup note is chosen and worded, using tables of examples with no threads and no
 * running program. A start state, a model outcome and a set of facts go into choose_startup_note,
 * and the answer is compared with the expected notice or with none. The other tests cover the text
 * around a note: the headline made from release notes, the bullet lines it is built from, and the
 * line written to the log. The rows start from common facts at a fixed time, so ages in days come
 * out the same on each run.
 */
#include "startup/note_choice.h"

#include <gtest/gtest.h>

#include "platform/words.h"
#include "support/test_support.h"

namespace tovik::startup {
namespace {

using Kind = StartupNotice::Kind;

// The common starting point of the choice table: a row changes only what it is about. The fixed
// time matters for the rows that compare the age of the last use with now.
StartupFacts facts_now() {
    StartupFacts f;
    f.hotkey = "rightAlt";
    f.startup_note = "useful";
    f.now = *core::parse_rfc3339("2026-03-20T12:00:00Z");
    return f;
}

// Sets only the kind of start; a relaunch record is added by the rows that need one.
StartupState state_of(StartKind kind) {
    StartupState s;
    s.start_kind = kind;
    return s;
}

// Runs from the important notes, which "never" does not silence, down to the Ready note and its
// reasons. Where two reasons could apply, the wanted text shows which one wins.
TEST(StartupNoteChoice, Table) {
    const std::string hint_alt = "Only listens while you hold Right Alt.";
    struct Case {
        const char* name;
        StartKind kind;
        ModelOutcome outcome;
        // Null where the common facts already describe the case; the loop tests it before calling.
        std::function<void(StartupFacts&, StartupState&)> adjust;
        // No value means that no note may appear.
        std::optional<StartupNotice> want;
    };
    const Case cases[] = {
        {"mic off wins over a failed model",
         StartKind::Normal,
         {"Speech model: broken", true},
         nullptr,
         StartupNotice{Kind::MicOff, {}, {}}},
        {"failed model",
         StartKind::Normal,
         {"Speech model: broken", false},
         nullptr,
         StartupNotice{Kind::SetupNeeded, "Speech model: broken", {}}},
        {"important fix at login",
         StartKind::AtLogin,
         {},
         [](StartupFacts& f, StartupState&) { f.critical_update_waiting = true; },
         StartupNotice{Kind::ImportantFix, {}, {}}},
        {"important fix only at login",
         StartKind::Normal,
         {},
         [](StartupFacts& f, StartupState&) { f.critical_update_waiting = true; },
         std::nullopt},
        {"never still lets the important ones through",
         StartKind::AtLogin,
         {std::nullopt, true},
         [](StartupFacts& f, StartupState&) { f.startup_note = "never"; },
         StartupNotice{Kind::MicOff, {}, {}}},
        {"never silences ready",
         StartKind::AtLogin,
         {},
         [](StartupFacts& f, StartupState&) { f.startup_note = "never"; },
         std::nullopt},
        {"normal start: no note", StartKind::Normal, {}, nullptr, std::nullopt},
        {"after update",
         StartKind::AfterUpdate,
         {},
         [](StartupFacts&, StartupState& s) {
             // The record carries the old version, the new one and the release notes. The note
             // takes the new version and the headline made from the notes, here without the line
             // break at the end.
             s.relaunch = Relaunch{"0.2.0", "0.3.0", "- Faster start.\n"};
         },
         StartupNotice{Kind::Updated, "0.3.0", "New: Faster start."}},
        {"after update without a record", StartKind::AfterUpdate, {}, nullptr, std::nullopt},
        {"never silences updated",
         StartKind::AfterUpdate,
         {},
         [](StartupFacts& f, StartupState& s) {
             // The record is present on purpose: without one an update start gives no note anyway,
             // so the row would not prove that the setting silences it.
             f.startup_note = "never";
             s.relaunch = Relaunch{"a", "b", ""};
         },
         std::nullopt},
        {"login: mic changed",
         StartKind::AtLogin,
         {},
         [](StartupFacts& f, StartupState&) {
             // With 20 logins the count alone no longer earns a note (7 does, 8 does not), so the
             // changed microphone has to be the reason.
             f.notes.logins = 20;
             f.notes.lastMic = "Old mic";
             f.mic = "USB mic";
         },
         StartupNotice{Kind::Ready, "Tovik is ready", "Now using USB mic. " + hint_alt}},
        {"login: default mic named",
         StartKind::AtLogin,
         {},
         [](StartupFacts& f, StartupState&) { f.notes.lastMic = "Old mic"; },
         StartupNotice{Kind::Ready, "Tovik is ready",
                       "Now using " + std::string(platform::platform_words().default_mic_phrase) + ". " + hint_alt}},
        {"login: key changed",
         StartKind::AtLogin,
         {},
         [](StartupFacts& f, StartupState&) {
             // An empty lastMic means the default microphone, which is also in use here, so the
             // microphone counts as unchanged and only the key differs.
             f.notes.logins = 20;
             f.notes.lastMic = "";
             f.notes.lastHotkey = "rightAlt";
             f.hotkey = "rightCtrl";
         },
         StartupNotice{Kind::Ready, "Tovik is ready",
                       "Your talk key is now Right Ctrl. Only listens while you hold Right Ctrl."}},
        {"login: few logins",
         StartKind::AtLogin,
         {},
         [](StartupFacts& f, StartupState&) { f.notes.logins = 7; },
         StartupNotice{Kind::Ready, "Tovik is ready", hint_alt}},
        {"login: 8 logins, used yesterday",
         StartKind::AtLogin,
         {},
         [](StartupFacts& f, StartupState&) {
             // The first count without a note of its own: 7 logins still get one, 8 with use a day
             // ago do not.
             f.notes.logins = 8;
             f.newest_zib_date = "2026-03-19T12:00:00Z";
         },
         std::nullopt},
        {"login: 8 logins, always",
         StartKind::AtLogin,
         {},
         [](StartupFacts& f, StartupState&) {
             // The same facts as the row before; only the setting differs, and it brings the note
             // back.
             f.notes.logins = 8;
             f.startup_note = "always";
             f.newest_zib_date = "2026-03-19T12:00:00Z";
         },
         StartupNotice{Kind::Ready, "Tovik is ready", hint_alt}},
        {"login: history 15 days old",
         StartKind::AtLogin,
         {},
         [](StartupFacts& f, StartupState&) {
             // Fifteen days and one second before the fixed time, so the hint returns despite the
             // many logins.
             f.notes.logins = 30;
             f.newest_zib_date = "2026-03-05T11:59:59Z";
         },
         StartupNotice{Kind::Ready, "Tovik is ready", hint_alt}},
        {"login: unreadable date is not old",
         StartKind::AtLogin,
         {},
         [](StartupFacts& f, StartupState&) {
             // A date that cannot be parsed must not count as long ago, or a damaged entry would
             // bring the hint at each login.
             f.notes.logins = 30;
             f.newest_zib_date = "yesterday";
         },
         std::nullopt},
    };
    for (const auto& c : cases) {
        // Fresh facts and state for each row, so that one row's changes cannot reach the next.
        StartupFacts f = facts_now();
        StartupState s = state_of(c.kind);
        if (c.adjust) c.adjust(f, s);
        EXPECT_EQ(choose_startup_note(s, c.outcome, f), c.want) << c.name;
    }
}

// The first bullet that is not a fix leads, and a fix leads only when there is nothing else. A
// closed bold lead stands for its whole bullet, without its last colon, and further bullets become
// "and more".
TEST(StartupNoteChoice, Headlines) {
    const std::string eighty(80, 'a');
    struct Case {
        const char* name;
        std::string notes;
        std::string want;
    };
    // In the row with dots, 57 letters and three dots fill the 60 characters exactly; the dots are
    // then dropped and one full stop is added, leaving 57 letters and a stop.
    const Case cases[] = {
        {"bold lead and a fix", "## 0.3\n- **Smarter tidy-up:** keeps lists\n- **Fixed** a crash\n",
         "New: Smarter tidy-up, and more."},
        {"one plain bullet", "- Faster start.", "New: Faster start."},
        {"no bullets", "Just text\n-not a bullet", ""},
        {"only a fix", "- **Fixed** paste in terminals", "New: Fixed."},
        {"only a fix, one item", "  - **Fixed: paste**  \r\n", "New: Fixed: paste."},
        {"eighty characters are cut at 60", "- " + eighty, "New: " + std::string(60, 'a') + "."},
        {"dots after the cut go", "- " + std::string(57, 'b') + "..." + std::string(20, 'c'),
         "New: " + std::string(57, 'b') + "."},
        {"unclosed bold", "- **Open lead", "New: **Open lead."},
        {"a fix then a feature", "- **Fixed** x\n- Dark mode", "New: Dark mode, and more."},
        {"crlf lines", "- One\r\n- Two\r\n", "New: One, and more."},
    };
    for (const auto& c : cases) EXPECT_EQ(update_headline(c.notes), c.want) << c.name;
}

// A bullet needs a dash and a space, so "-a" is left out, as is the empty last one. Spaces around
// the dash and the text are trimmed.
TEST(StartupNoteChoice, LinesKeepTheirOrder) {
    EXPECT_EQ(collect_startup_lines(" - b\n-a\n- c \n- "), (std::vector<std::string>{"b", "c"}));
}

// The same two texts get different labels by kind: title and detail for Ready, version and
// headline for Updated. SetupNeeded shows its one text, and the last two kinds show their name
// alone.
TEST(StartupNoteChoice, LogLines) {
    struct Case {
        StartupNotice note;
        const char* want;
    };
    const Case cases[] = {
        {{Kind::Ready, "Tovik is ready", "Hi"}, R"(startup: note Ready { title: "Tovik is ready", detail: "Hi" })"},
        {{Kind::Updated, "0.3.0", "New: x."}, R"(startup: note Updated { version: "0.3.0", headline: "New: x." })"},
        {{Kind::SetupNeeded, "Speech model: gone", {}}, R"(startup: note SetupNeeded("Speech model: gone"))"},
        {{Kind::StoppedStarting, {}, {}}, "startup: note StoppedStarting"},
        {{Kind::GettingReady, {}, {}}, "startup: note GettingReady"},
    };
    for (const auto& c : cases) EXPECT_EQ(startup_note_log_line(c.note), c.want);
}

}  // namespace
}  // namespace tovik::startup
