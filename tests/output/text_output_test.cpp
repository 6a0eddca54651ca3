/*
 * Checks how text gets from the program to the window in front: naming the app there, deciding
 * whether a paste can go, pasting or copying through the clipboard, sending key batches and
 * opening settings pages. The naming tests call plain functions; the others use a fixture whose
 * fakes stand in for the platform and record what they were asked. A paste saves the old text if a
 * restore is wanted, sets the new text, sends the keys and hands over a restore job. Tests run
 * that job by hand, so whatever they change between the paste and the job is what the job finds.
 * Failures show in the return value, the log or both.
 */
#include "output/text_output.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>
#include <functional>
#include <string>
#include <vector>

#include "core/tasks.h"
#include "support/test_support.h"

namespace tovik::output {
namespace {

using platform::Elevation;
using platform::ForegroundWindow;
using platform::WindowKind;
using std::string;
using std::vector;

TEST(ForegroundAppOf, NamesFromThePath) {
    struct Case {
        const char* path;
        const char* exe;
        const char* name;
    };
    // The exe is what follows the last slash, and the name comes from it without its last
    // extension: "Notes.App.bin" loses only ".bin", and "name." loses its dot before the first
    // letter is raised. A leading dot starts no extension, so ".hidden" and ".." stay whole. An
    // empty path still gets a name that can be shown.
    const Case cases[] = {
        {"/usr/bin/gedit", "gedit", "Text Editor"},
        {"/usr/lib/firefox-esr/firefox-esr", "firefox-esr", "Firefox"},
        {"/usr/lib/libreoffice/program/soffice.bin", "soffice.bin", "LibreOffice"},
        {"/opt/App/Notes.App.bin", "Notes.App.bin", "Notes.App"},
        {"/opt/app/.hidden", ".hidden", ".hidden"},
        {"/opt/app/..", "..", ".."},
        {"/opt/app/name.", "name.", "Name"},
        {"", "", "This app"},
        {"plain", "plain", "Plain"},
        // A backslash is a character of a Linux file name, never a separator.
        {"/opt/app/x\\y", "x\\y", "X\\y"},
    };
    for (const auto& c : cases) {
        // The process id and title are the same in every case, so only the path can change the
        // result.
        auto app = foreground_app_of(ForegroundWindow{1, c.path, "t", WindowKind::Normal});
        EXPECT_EQ(app.exe, c.exe) << c.path;
        EXPECT_EQ(app.name, c.name) << c.path;
    }
}

TEST(AppDisplayName, KnownNamesAndFirstLetter) {
    struct NameCase {
        std::string stem, name;
    };
    // A known stem gets its own name, and another stem only has its first letter raised. Raising
    // follows Unicode and can lengthen the text: the one letter U+00DF becomes "SS". An empty stem
    // stays empty here; "This app" for an empty path is checked through foreground_app_of above.
    const NameCase names[] = {
        {"OLK", "Outlook"},
        {"chrome", "Chrome"},
        {"Code", "VS Code"},
        {"WindowsTerminal", "Terminal"},
        {"mspaint", "Mspaint"},
        {"this app", "This app"},
        {"", ""},
        {"\u00DFtool", "SStool"},
        {"\u00E9diteur", "\u00C9diteur"},
        {"firefox", "Firefox"},
        {"firefox-esr", "Firefox"},
        {"soffice", "LibreOffice"},
        {"gnome-terminal-server", "Terminal"},
        {"telegram-desktop", "Telegram"},
        {"thunderbird", "Thunderbird"},
    };
    for (const auto& c : names) EXPECT_EQ(app_display_name(c.stem), c.name) << c.stem;
}

// The limit counts characters, not bytes. In UTF-8 this letter takes two bytes, so the expected
// title is 1022 bytes long; a cut at 511 bytes would keep 255 letters and half of the next.
TEST(ForegroundAppOf, TitleIsCutTo511Characters) {
    string title;
    for (int i = 0; i < 600; ++i) title += "é";
    auto app = foreground_app_of(ForegroundWindow{1, "/x", title, WindowKind::Normal});
    string expected;
    for (int i = 0; i < 511; ++i) expected += "é";
    EXPECT_EQ(app.title, expected);
}

class OutputTest : public test::DataDirTest {
protected:
    // Empty while no log file exists, so a test can compare the log before and after a call even
    // when nothing has been written yet.
    string log() const {
        auto path = data() / "tovik.log";
        return std::filesystem::exists(path) ? read(path) : string();
    }
    // Collects the restore job instead of running it on a thread after 600 ms.
    RestoreStarter keep_job() {
        // The starter captures the fixture by pointer, so it must not be used after the test ends.
        return [this](std::function<void()> job) { jobs_.push_back(std::move(job)); };
    }
    // Jobs in the order they were handed over. An empty list is a result too: the paste planned no
    // restore.
    vector<std::function<void()>> jobs_;
};

TEST_F(OutputTest, ForegroundAppFromThePlatform) {
    fakes_.foreground->front = {12, "/usr/bin/firefox-esr", "Inbox", WindowKind::Normal};
    auto app = foreground_app();
    EXPECT_EQ(app.name, "Firefox");
    EXPECT_EQ(app.exe, "firefox-esr");
    EXPECT_EQ(app.title, "Inbox");
}

TEST_F(OutputTest, CanPasteDecisions) {
    struct Case {
        const char* name;
        Elevation self;
        int pid;
        Elevation target;
        bool can;
        // Text the new log part must contain; null means the case must log nothing.
        const char* log;
    };
    // A paste is refused when this program isn't known to be elevated and the target isn't known
    // to be plain, so Unknown counts against the paste on both sides. With process id 0 there is
    // no one to check, and the paste may go even though the table says Yes for that id.
    const Case cases[] = {
        {"plain app", Elevation::No, 40, Elevation::No, true, nullptr},
        {"elevated app", Elevation::No, 41, Elevation::Yes, false,
         "paste: tool.bin runs as administrator, so the system would block the paste; copied instead"},
        {"unreadable rights", Elevation::No, 42, Elevation::Unknown, false,
         "paste: tool.bin can't be checked, so the system would block the paste; copied instead"},
        {"this program elevated", Elevation::Yes, 43, Elevation::Yes, true, nullptr},
        {"own rights unknown count as not elevated", Elevation::Unknown, 44, Elevation::Yes, false,
         "paste: tool.bin runs as administrator"},
        {"no process in front", Elevation::No, 0, Elevation::Yes, true, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fakes_.foreground->self = c.self;
        fakes_.foreground->front = {c.pid, "/sbin/tool.bin", "", WindowKind::Normal};
        fakes_.foreground->elevation[c.pid] = c.target;
        // The log grows through all the cases, so each one looks only at what was added after this
        // length. Otherwise a line from an earlier case could satisfy a later one.
        string before = log();
        EXPECT_EQ(can_paste_into_foreground(), c.can);
        string added = log().substr(before.size());
        if (c.log)
            EXPECT_NE(added.find(c.log), string::npos) << added;
        else
            EXPECT_EQ(added, "");
    }
}

TEST_F(OutputTest, PasteWithRestorePutsTheOldTextBack) {
    fakes_.clipboard->text = "T";
    EXPECT_TRUE(paste_text("Hello world", true, keep_job()));
    EXPECT_EQ(fakes_.clipboard->text, "Hello world");
    // Ctrl (17) goes down first and up last, so V (86) arrives while it is held. The single string
    // shows that all four events went out in one batch.
    EXPECT_EQ(fakes_.input->batches, vector<string>{"17:down 86:down 86:up 17:up"});
    // Stops the test here if no job came, since the next line indexes the list.
    ASSERT_EQ(jobs_.size(), 1u);
    jobs_[0]();
    EXPECT_EQ(fakes_.clipboard->text, "T");
    // The first two calls belong to the paste, the last three to the job. The job reads again
    // after its wait to see that its own text is still there, and only then puts "T" back.
    EXPECT_EQ(fakes_.clipboard->calls(), (vector<string>{"read", "set Hello world", "wait", "read", "set-rendered T"}));
}

TEST_F(OutputTest, RestoreLeavesAChangedClipboardAlone) {
    fakes_.clipboard->text = "T";
    ASSERT_TRUE(paste_text("Hello", true, keep_job()));
    // The hook runs inside the job's wait, so the user's copy lands after the paste but before the
    // job reads the clipboard again.
    fakes_.clipboard->during_wait = [](platform::fake::FakeClipboard& c) { (void)c.set_text("copied by the user"); };
    fakes_.clipboard->read_by_other = false;
    ASSERT_EQ(jobs_.size(), 1u);
    jobs_[0]();
    EXPECT_EQ(fakes_.clipboard->text, "copied by the user");
}

TEST_F(OutputTest, WhenNothingReadThePasteTheTextStaysOnTheClipboard) {
    fakes_.clipboard->text = "T";
    ASSERT_TRUE(paste_text("Hello", true, keep_job()));
    // Set after the paste, so it is the job's wait that reports no reader. Putting "T" back then
    // could take the text from a window that hasn't fetched it yet, and the user would lose it.
    fakes_.clipboard->read_by_other = false;
    jobs_.at(0)();
    EXPECT_EQ(fakes_.clipboard->text, "Hello");
    EXPECT_NE(log().find("paste: nothing read the pasted text; it stays on the clipboard"), string::npos);
}

TEST_F(OutputTest, PasteKeysFollowTheWindowInFront) {
    struct Case {
        platform::PasteKeys keys;
        const char* batch;
    };
    const Case cases[] = {
        {platform::PasteKeys::CtrlV, "17:down 86:down 86:up 17:up"},
        {platform::PasteKeys::CtrlShiftV, "17:down 16:down 86:down 86:up 16:up 17:up"},
    };
    fakes_.foreground->front = {7, "/usr/bin/sakura", "~", WindowKind::Normal, "Sakura"};
    // The focus fake marks the control as a terminal, and the last check shows that this reaches
    // the platform's question along with the window class.
    fakes_.focus->control = platform::FocusedControl{.kind = platform::ControlKind::Edit, .terminal = true};
    for (const auto& c : cases) {
        // Batches pile up in the fake, so they are cleared to leave one for each case.
        fakes_.input->batches.clear();
        fakes_.foreground->keys = c.keys;
        EXPECT_TRUE(paste_text("ls", false, keep_job()));
        EXPECT_EQ(fakes_.input->batches, vector<string>{c.batch});
    }
    // The question joins the class name from the front window with "terminal" from the focused
    // control.
    EXPECT_EQ(fakes_.foreground->paste_keys_asked.back(), "Sakura terminal");
}

// The paste right after a passed check sends the keys that check found, without asking again; a paste
// with no check of its own before it asks.
TEST_F(OutputTest, ACheckAndItsPasteAskForTheKeysOnce) {
    fakes_.foreground->front = {7, "/usr/bin/sakura", "~", WindowKind::Normal, "Sakura"};
    fakes_.foreground->keys = platform::PasteKeys::CtrlShiftV;
    ASSERT_TRUE(can_paste_into_foreground());
    EXPECT_TRUE(paste_text("ls", false, keep_job()));
    EXPECT_EQ(fakes_.foreground->paste_keys_asked.size(), 1u);
    EXPECT_EQ(fakes_.input->batches, vector<string>{"17:down 16:down 86:down 86:up 16:up 17:up"});

    fakes_.input->batches.clear();
    // The platform's answer changes here, so keys kept from the first check would show as
    // Ctrl+Shift+V in the batch. The first paste used them up, and this one has to ask.
    fakes_.foreground->keys = platform::PasteKeys::CtrlV;
    EXPECT_TRUE(paste_text("ls", false, keep_job()));
    EXPECT_EQ(fakes_.foreground->paste_keys_asked.size(), 2u);
    EXPECT_EQ(fakes_.input->batches, vector<string>{"17:down 86:down 86:up 17:up"});
}

// The keys a check found don't outlive the program: after it starts again, a paste asks for its own.
TEST_F(OutputTest, TheKeysACheckFoundGoWhenTheProgramStartsAgain) {
    fakes_.foreground->front = {7, "/usr/bin/sakura", "~", WindowKind::Normal, "Sakura"};
    fakes_.foreground->keys = platform::PasteKeys::CtrlShiftV;
    ASSERT_TRUE(can_paste_into_foreground());
    test::restart_program();
    // Changed after the restart, so a leftover from the check would send the Shift key (16) as
    // well.
    fakes_.foreground->keys = platform::PasteKeys::CtrlV;
    EXPECT_TRUE(paste_text("ls", false, keep_job()));
    EXPECT_EQ(fakes_.foreground->paste_keys_asked.size(), 2u);
    EXPECT_EQ(fakes_.input->batches, vector<string>{"17:down 86:down 86:up 17:up"});
}

TEST_F(OutputTest, AWindowWithoutAClipboardPasteKeyGetsACopy) {
    fakes_.foreground->front = {8, "/usr/bin/xterm", "xterm", WindowKind::Normal, "XTerm"};
    fakes_.foreground->keys = platform::PasteKeys::CopyOnly;
    // The check itself refuses, so the caller learns that it must copy before any key is sent.
    EXPECT_FALSE(can_paste_into_foreground());
    EXPECT_NE(log().find("paste: xterm takes no paste from the clipboard; copied instead"), string::npos);
}

TEST_F(OutputTest, RestoreWhenTheClipboardCantBeReadLeavesIt) {
    fakes_.clipboard->text = "T";
    ASSERT_TRUE(paste_text("Hello", true, keep_job()));
    // Fails only from here on: the paste had already read and saved "T". The job can't tell whose
    // text is on the clipboard now, so it writes nothing.
    fakes_.clipboard->fail_read = "no owner answered";
    jobs_.at(0)();
    EXPECT_EQ(fakes_.clipboard->text, "Hello");
}

TEST_F(OutputTest, NothingToSaveNothingToRestore) {
    struct Case {
        const char* name;
        std::optional<string> before;
        std::optional<string> fail_read;
        bool restore;
    };
    // Each case lacks one thing a restore needs: old text, a successful read, or the request
    // itself. The paste must still succeed, because failing to save the old text is no reason to
    // withhold the new.
    const Case cases[] = {
        {"clipboard held no text (an image)", std::nullopt, std::nullopt, true},
        {"clipboard unreadable", "T", "timed out", true},
        {"no restore asked (focus Unknown or setting off)", "T", std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        jobs_.clear();
        fakes_.clipboard->text = c.before;
        fakes_.clipboard->fail_read = c.fail_read;
        EXPECT_TRUE(paste_text("Hello", c.restore, keep_job()));
        EXPECT_TRUE(jobs_.empty());
        fakes_.clipboard->fail_read.reset();
        EXPECT_EQ(fakes_.clipboard->text, "Hello");
    }
}

TEST_F(OutputTest, FailedPasteIsReportedAndSendsNothing) {
    fakes_.clipboard->text = "T";
    // When the clipboard can't be set, no keys may follow: they would paste the old "T" into the
    // user's window.
    fakes_.clipboard->fail_set = "nobody answered";
    EXPECT_FALSE(paste_text("Hello", true, keep_job()));
    EXPECT_TRUE(fakes_.input->batches.empty());
    EXPECT_TRUE(jobs_.empty());
    EXPECT_NE(log().find("paste: no clipboard (nobody answered)"), string::npos);
}

TEST_F(OutputTest, FailedKeysAreReportedAndNothingRestored) {
    fakes_.clipboard->text = "T";
    fakes_.input->fail_with = "no display";
    EXPECT_FALSE(paste_text("Hello", true, keep_job()));
    EXPECT_TRUE(jobs_.empty());
    // The new text stays, so the user can still paste it by hand.
    EXPECT_EQ(fakes_.clipboard->text, "Hello");
    EXPECT_NE(log().find("paste: couldn't send Ctrl+V (no display)"), string::npos);
}

TEST_F(OutputTest, CopyToClipboard) {
    EXPECT_TRUE(copy_to_clipboard("words"));
    EXPECT_EQ(fakes_.clipboard->text, "words");
    // A copy is the user's to keep: handed over whole, so it outlives the program.
    EXPECT_EQ(fakes_.clipboard->calls(), vector<string>{"set-rendered words"});
    EXPECT_TRUE(fakes_.input->batches.empty());
    // The line break in the reason is written to the log as the four characters \x0a, which keeps
    // one message on one line.
    fakes_.clipboard->fail_set = "selection refused\nforged line";
    EXPECT_FALSE(copy_to_clipboard("more"));
    EXPECT_NE(log().find("copy: no clipboard (selection refused\\x0aforged line)"), string::npos);
}

// What the clipboard still owes goes to the system when the process ends, however it is ended.
TEST_F(OutputTest, TheClipboardHandsOverBeforeTheProcessEnds) {
    struct TellingClipboard : platform::fake::FakeClipboard {
        // Writes to stderr because the death test matches its pattern against what the child
        // process prints there.
        void hand_over() override { std::fputs("clipboard handed over\n", stderr); }
    };
    // This style runs the test program afresh for the child instead of going on from a bare fork,
    // which matters when other threads may be running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child sets up its own platform and uses a paste, since a copy is handed over at once and
    // would leave nothing owed. Exit code 5 must come through unchanged, so the hand-over can't
    // replace the way the process ends.
    EXPECT_EXIT(
        {
            platform::fake::FakePlatform fakes;
            fakes.clipboard = std::make_shared<TellingClipboard>();
            platform::install(fakes.platform());
            (void)paste_text("Hello", false, keep_job());
            core::end_process(5);
        },
        ::testing::ExitedWithCode(5), "clipboard handed over");
}

TEST_F(OutputTest, SendKeyEventsSendsTwoToFourInOneBatch) {
    // The second member is true for a release, so the first four events are two whole key presses
    // and the fifth is a press with no release.
    const std::array<platform::KeyEvent, 5> keys{
        {{0xE8, false}, {0xE8, true}, {0x11, false}, {0x11, true}, {1, false}}};
    send_key_events(std::span(keys).first(2));
    send_key_events(std::span(keys).first(4));
    send_key_events(std::span(keys).first(1));
    send_key_events(keys);
    // Only the calls with two and four events left a batch; those with one and five were dropped
    // whole, not shortened. 0xE8 shows as 232 and 0x11 as 17.
    EXPECT_EQ(fakes_.input->batches, (vector<string>{"232:down 232:up", "232:down 232:up 17:down 17:up"}));
}

TEST_F(OutputTest, SettingsPages) {
    // Page names are matched exactly, so "MICROPHONE" falls back to the sound page, as the empty
    // name does.
    const std::pair<const char*, const char*> cases[] = {
        {"startupapps", "open_settings_page startupapps"},
        {"microphone", "open_settings_page microphone"},
        {"sound", "open_settings_page sound"},
        {"MICROPHONE", "open_settings_page sound"},
        {"", "open_settings_page sound"},
    };
    for (const auto& [page, call] : cases) {
        open_settings_page(page);
        EXPECT_EQ(fakes_.launcher->calls().back(), call) << page;
    }
    // Pages that opened leave no log line, not even those that fell back to sound.
    EXPECT_EQ(log(), "");
    fakes_.launcher->fail_with = "couldn't start xdg-open: No such file or directory";
    open_settings_page("startupapps");
    EXPECT_NE(log().find("settings: couldn't open startupapps (couldn't start xdg-open: No such file or directory)"),
              string::npos);
}

}  // namespace
}  // namespace tovik::output
