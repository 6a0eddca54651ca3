// Unit tests of the Win32 backends, run under Wine (wine_unit.sh): the pure helpers by tables of cases,
// and the stores (Credential Manager, registry, clipboard) against Wine's own, in the test's prefix.
#include <windows.h>
#include <objbase.h>
#include <wincred.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <expected>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/windows/audio_wasapi.h"
#include "platform/windows/autostart_run_key.h"
#include "platform/windows/clipboard_win32.h"
#include "platform/windows/credentials_wincred.h"
#include "platform/windows/focus_uia.h"
#include "platform/windows/foreground_win32.h"
#include "platform/windows/input_win32.h"
#include "platform/windows/keyboard_win32.h"
#include "platform/windows/launcher_shell.h"
#include "platform/windows/win32_util.h"
#include "platform/update_target.h"
#include "platform/words.h"

namespace wd = tovik::platform::windows_desktop;
using tovik::platform::ControlKind;
using tovik::platform::KeyEvent;
using tovik::platform::SettingsPage;
using tovik::platform::WindowKind;

namespace {

// Both directions are checked on one table, so a case passes only if it survives the round trip.
// The last row is U+1F3A4: less 0x10000 it leaves 0xF3A4, whose upper ten bits (0x3C) give 0xD83C
// and whose lower ten (0x3A4) give 0xDFA4.
TEST(Win32Text, ConvertsBothWays) {
    struct Case {
        std::string utf8;
        std::wstring wide;
    };
    const Case cases[] = {
        {"", L""},
        {"plain", L"plain"},
        {"h\xC3\xA9llo \xE2\x82\xAC", L"h\u00e9llo \u20ac"},
        {"\xF0\x9F\x8E\xA4", L"\xD83C\xDFA4"},  // a surrogate pair
    };
    for (const auto& c : cases) {
        EXPECT_EQ(wd::wide_of(c.utf8), c.wide) << c.utf8;
        EXPECT_EQ(wd::utf8_of(c.wide), c.utf8) << c.utf8;
        EXPECT_TRUE(wd::is_utf8(c.utf8)) << c.utf8;
    }
    // 0xC3 opens a two-byte sequence, and the text ends before its second byte.
    EXPECT_FALSE(wd::is_utf8("\xC3"));
    // 0xFF occurs nowhere in UTF-8. The literal is in two pieces because b is a hex digit and
    // would otherwise be taken into the escape.
    EXPECT_FALSE(
        wd::is_utf8("a\xFF"
                    "b"));
    EXPECT_EQ(wd::utf8_of(std::wstring(1, wchar_t(0xD800))), "\xEF\xBF\xBD");  // unpaired: U+FFFD
}

TEST(Win32Text, SystemErrorTextIsOneLine) {
    std::string text = wd::system_error_text(ERROR_ACCESS_DENIED);
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_NE(text.back(), '.');
}

// What a thread keeps for itself is released on it when it ends, newest first, while it is still in
// COM's apartment: a thread that read the focused control ends without fault.
TEST(ThreadEnd, JobsRunOnTheEndingThreadNewestFirstInsideCom) {
    struct Seen {
        int job = 0;
        DWORD thread = 0;
        bool in_com = false;
    };
    // The jobs write this from the ending thread with no lock. That holds because the test reads
    // it only after join, which waits for the thread to end.
    std::vector<Seen> seen;
    DWORD ended = 0;
    std::thread thread([&] {
        ended = GetCurrentThreadId();
        wd::ensure_com_on_this_thread();
        for (int job : {1, 2}) {
            // The job number is captured by value because the loop variable is gone when the job
            // runs; the vector is captured by reference and outlives the thread.
            wd::at_thread_end([&seen, job] {
                APTTYPE type{};
                APTTYPEQUALIFIER qualifier{};
                // CoGetApartmentType gives S_OK only where COM is usable on the calling thread, so
                // a job run after COM was closed there would record false.
                seen.push_back({job, GetCurrentThreadId(), CoGetApartmentType(&type, &qualifier) == S_OK});
            });
        }
        // Registering a job must not run it: nothing may be recorded while the thread's own
        // function is still going.
        EXPECT_TRUE(seen.empty());
    });
    thread.join();
    ASSERT_EQ(seen.size(), 2U);
    for (std::size_t i = 0; i < seen.size(); ++i) {
        // Jobs were registered as 1, 2, so index 0 must hold job 2 and index 1 job 1.
        EXPECT_EQ(seen[i].job, 2 - static_cast<int>(i));
        EXPECT_EQ(seen[i].thread, ended);
        EXPECT_TRUE(seen[i].in_com) << seen[i].job;
    }
    // A fault while a thread ends would take down the whole test program rather than fail an
    // expectation, so getting through the 20 rounds is the check. What the reader returns for
    // window 0 doesn't matter here.
    for (int round = 0; round < 20; ++round) {
        std::thread reader([] { (void)wd::UiaFocusReader().focused_control(0); });
        reader.join();
    }
}

TEST(RunCommandLine, QuotesAsTheRuntimeSplits) {
    struct Case {
        std::wstring program;
        std::vector<std::string> args;
        std::wstring line;
    };
    // An argument is quoted only when it is empty or holds a space, tab or quote. Inside quotes a
    // backslash before a quote would escape it, so the trailing one of "C:\dir with space\" is
    // doubled to keep the closing quote a real one. The backslash in back\slash stands before no
    // quote and stays single.
    const Case cases[] = {
        {L"C:\\Tovik\\tovik.exe", {"--background"}, L"C:\\Tovik\\tovik.exe --background"},
        {L"C:\\Program Files\\Tovik\\tovik.exe",
         {"--background"},
         L"\"C:\\Program Files\\Tovik\\tovik.exe\" --background"},
        {L"a.exe", {}, L"a.exe"},
        {L"a.exe", {""}, L"a.exe \"\""},
        {L"a.exe", {"say \"hi\""}, L"a.exe \"say \\\"hi\\\"\""},
        {L"a.exe", {"C:\\dir with space\\"}, L"a.exe \"C:\\dir with space\\\\\""},
        {L"a.exe", {"back\\slash"}, L"a.exe back\\slash"},
        {L"a.exe", {"tab\there"}, L"a.exe \"tab\there\""},
    };
    for (const auto& c : cases) EXPECT_EQ(wd::run_command_line(c.program, c.args), c.line);
}

// The index counts from 0 but the name counts from 1, and the first part carries no number: index
// 1 gives "#2" and index 11 gives "#12".
TEST(CredentialTarget, NamesEachPart) {
    EXPECT_EQ(wd::credential_target("Tovik", "session", 0), L"session.Tovik");
    EXPECT_EQ(wd::credential_target("Tovik", "google", 0), L"google.Tovik");
    EXPECT_EQ(wd::credential_target("Tovik", "session", 1), L"session.Tovik#2");
    EXPECT_EQ(wd::credential_target("Tovik", "session", 11), L"session.Tovik#12");
}

TEST(WindowKindOfClass, Table) {
    const std::pair<const wchar_t*, WindowKind> cases[] = {
        {L"Progman", WindowKind::Desktop},
        {L"WorkerW", WindowKind::Desktop},
        {L"Shell_TrayWnd", WindowKind::Panel},
        {L"Shell_SecondaryTrayWnd", WindowKind::Panel},
        {L"CASCADIA_HOSTING_WINDOW_CLASS", WindowKind::Terminal},
        {L"PseudoConsoleWindow", WindowKind::Terminal},
        {L"ConsoleWindowClass", WindowKind::Terminal},
        {L"CabinetWClass", WindowKind::FileBrowser},
        {L"Notepad", WindowKind::Normal},
        {L"progman", WindowKind::Normal},  // exact, case-sensitive
        {L"", WindowKind::Normal},
    };
    for (const auto& [cls, kind] : cases) EXPECT_EQ(wd::window_kind_of_class(cls), kind) << wd::utf8_of(cls);
}

TEST(ControlKindOfType, Table) {
    // Values outside the known range (49999, 0, -1) must fall to Other and not to a neighbour's
    // kind, and so do some inside it, such as 50001.
    const std::pair<int, ControlKind> cases[] = {
        {50004, ControlKind::Edit},    {50030, ControlKind::Document}, {50003, ControlKind::ComboBox},
        {50025, ControlKind::Custom},  {50026, ControlKind::Group},    {50033, ControlKind::Pane},
        {50032, ControlKind::Window},  {50028, ControlKind::Grid},     {50029, ControlKind::Grid},
        {50000, ControlKind::NonText}, {50002, ControlKind::NonText},  {50005, ControlKind::NonText},
        {50024, ControlKind::NonText}, {50027, ControlKind::NonText},  {50031, ControlKind::NonText},
        {50034, ControlKind::NonText}, {50038, ControlKind::NonText},  {50001, ControlKind::Other},
        {50039, ControlKind::Other},   {50040, ControlKind::Other},    {50041, ControlKind::Other},
        {49999, ControlKind::Other},   {0, ControlKind::Other},        {-1, ControlKind::Other},
    };
    for (const auto& [type, kind] : cases) EXPECT_EQ(wd::control_kind_of_type(type), kind) << type;
}

// The words count only at the start of the name: the third case has "Monitor of" in the middle and
// is still a microphone.
TEST(MonitorName, OnlyAnOutputsMonitor) {
    EXPECT_TRUE(wd::is_monitor_name("Monitor of VirtualMicSink"));
    EXPECT_FALSE(wd::is_monitor_name("VirtualMic"));
    EXPECT_FALSE(wd::is_monitor_name("Studio Monitor of Doom Mic"));
    EXPECT_FALSE(wd::is_monitor_name(""));
}

TEST(WasapiAudio, EachNameStandsForOneEndpoint) {
    using Names = std::vector<std::string>;
    const struct {
        Names friendly;
        Names offered;
    } cases[] = {
        {{}, {}},
        {{"Microphone"}, {"Microphone"}},
        {{"Mic", "Mic", "Other", "Mic"}, {"Mic", "Mic (2)", "Other", "Mic (3)"}},
        {{"Mic", "Mic (2)", "Mic"}, {"Mic", "Mic (2)", "Mic (3)"}},
    };
    // The result keeps the order and length of the input, so an index into one fits the other. In
    // the last case the second "Mic" can't become "Mic (2)", since a device already has that name,
    // and goes on to "Mic (3)".
    for (const auto& c : cases) EXPECT_EQ(wd::distinct_device_names(c.friendly), c.offered);
}

TEST(WasapiAudio, ErrorKinds) {
    using Kind = tovik::platform::AudioError::Kind;
    struct Case {
        HRESULT hr;
        Kind kind;
    };
    // HRESULT is signed and these hex literals are unsigned, so they need the cast inside braces.
    // Codes with no kind of their own, such as E_OUTOFMEMORY, come out as Failed.
    const Case cases[] = {
        {E_ACCESSDENIED, Kind::AccessDenied},
        {static_cast<HRESULT>(0x8889000A), Kind::DeviceInUse},  // AUDCLNT_E_DEVICE_IN_USE
        {static_cast<HRESULT>(0x80070490), Kind::NoDevice},     // E_NOTFOUND
        {static_cast<HRESULT>(0x88890004), Kind::DeviceGone},   // AUDCLNT_E_DEVICE_INVALIDATED
        {E_FAIL, Kind::Failed},
        {E_OUTOFMEMORY, Kind::Failed},
        {static_cast<HRESULT>(0x88890008), Kind::Failed},  // AUDCLNT_E_UNSUPPORTED_FORMAT
    };
    for (const auto& c : cases) EXPECT_EQ(wd::audio_error_kind(c.hr), c.kind) << std::hex << c.hr;
}

TEST(SettingsUri, EachPage) {
    EXPECT_EQ(wd::settings_uri(SettingsPage::Sound), L"ms-settings:sound");
    EXPECT_EQ(wd::settings_uri(SettingsPage::Microphone), L"ms-settings:privacy-microphone");
    EXPECT_EQ(wd::settings_uri(SettingsPage::StartupApps), L"ms-settings:startupapps");
}

TEST(Launcher, RefusesWhatIsNoWebAddress) {
    wd::ShellLauncher launcher;
    // Being well formed isn't enough: file: and ms-settings: addresses have a scheme and are
    // refused as well. If the check let one through, the shell would really open it.
    for (const char* url :
         {"", "notepad.exe", "C:\\Windows\\system32\\calc.exe", "file:///C:/x", "-x", "ms-settings:sound"}) {
        auto opened = launcher.open_url(url);
        // This has to be fatal, because error() may be called only on a result that holds an
        // error.
        ASSERT_FALSE(opened) << url;
        EXPECT_EQ(opened.error(), "That link can't be opened.");
    }
}

TEST(Launcher, OpensOnlyAFolderAsAFolder) {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    wd::ShellLauncher launcher;
    // The path exists, so the refusal must come from its being a file and not from its being
    // missing. A program is the telling case: the shell would start it instead of showing a
    // folder.
    auto opened = launcher.open_folder(self);  // this very program
    ASSERT_FALSE(opened);
    EXPECT_NE(opened.error().find(": it isn't a folder"), std::string::npos) << opened.error();
    EXPECT_FALSE(launcher.open_folder(L"C:\\no\\such\\folder"));
}

TEST(Launcher, TheShellRunsInASingleThreadedApartment) {
    // Asked from a thread of the multithreaded apartment, as the program's workers are.
    APTTYPE type = APTTYPE_MTA;
    APTTYPEQUALIFIER qualifier = APTTYPEQUALIFIER_NONE;
    std::thread([&] {
        wd::ensure_com_on_this_thread();
        // The function writes to locals by reference, and they are read once the thread is joined,
        // so it must have finished by the time in_shell_apartment returns.
        auto ran = wd::in_shell_apartment([&]() -> std::expected<void, std::string> {
            if (FAILED(CoGetApartmentType(&type, &qualifier))) return std::unexpected(std::string("no apartment"));
            return {};
        });
        EXPECT_TRUE(ran) << (ran ? "" : ran.error());
    }).join();
    EXPECT_TRUE(type == APTTYPE_STA || type == APTTYPE_MAINSTA) << type;  // the first STA is the main one
}

// Each record as "vk:down|up:scan" with "+e" for an extended key.
std::vector<std::string> records_text(const std::vector<INPUT>& records) {
    std::vector<std::string> out;
    for (const INPUT& in : records) {
        char text[48];
        // Right Alt going up, for example, reads "a5:up:38+e". The keyboard part of the union is
        // read without looking at the record's type, so this serves keyboard records only.
        std::snprintf(text, sizeof text, "%x:%s:%x%s", in.ki.wVk, (in.ki.dwFlags & KEYEVENTF_KEYUP) ? "up" : "down",
                      in.ki.wScan, (in.ki.dwFlags & KEYEVENTF_EXTENDEDKEY) ? "+e" : "");
        out.push_back(text);
    }
    return out;
}

TEST(SendInputRecords, ScanCodesAndHeldModifiers) {
    // The layout is named rather than taken from the machine, because scan codes depend on it: the
    // table expects V at 2f.
    const HKL us = LoadKeyboardLayoutW(L"00000409", 0);
    ASSERT_TRUE(us);
    // Each event is a virtual key and whether it goes up, so this is Ctrl down, V down, V up, Ctrl
    // up.
    const KeyEvent ctrl_v[] = {{0x11, false}, {0x56, false}, {0x56, true}, {0x11, true}};
    const KeyEvent marker[] = {{0xE8, false}, {0xE8, true}};
    struct Case {
        const char* name;
        // A span doesn't own its events: the two arrays above must outlive the table.
        std::span<const KeyEvent> events;
        std::vector<std::uint16_t> held;
        std::vector<std::string> records;
    };
    // Modifiers the user holds are released before the events and pressed again after them, or the
    // target would see Shift+Ctrl+V. For Right Alt the marker goes before the release and again
    // after the press, so that Alt never seems to be tapped alone, which can open a window's menu.
    // Events that are only the marker get no such wrapping, even with Right Alt held.
    const Case cases[] = {
        {"Ctrl+V alone", ctrl_v, {}, {"11:down:1d", "56:down:2f", "56:up:2f", "11:up:1d"}},
        {"Left Shift held",
         ctrl_v,
         {0xA0},
         {"a0:up:2a", "11:down:1d", "56:down:2f", "56:up:2f", "11:up:1d", "a0:down:2a"}},
        {"Right Alt held: masked by the marker both ways",
         ctrl_v,
         {0xA5},
         {"e8:down:0", "e8:up:0", "a5:up:38+e", "11:down:1d", "56:down:2f", "56:up:2f", "11:up:1d", "a5:down:38+e",
          "e8:down:0", "e8:up:0"}},
        {"the marker alone is sent as it is", marker, {0xA5}, {"e8:down:0", "e8:up:0"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(records_text(wd::input_records(c.events, c.held, us)), c.records) << c.name;
    }
}

TEST(HookWatch, ProbesThenReinstallsWhenInputPassesTheHookBy) {
    using Action = wd::HookWatch::Action;
    struct Step {
        const char* name;
        // Since 0 means none here, no step may use t + 4096, the tick that wraps to exactly 0.
        std::uint32_t seen;  // an event reached the hook at this tick (0: none)
        std::uint32_t last_input;
        std::uint32_t now;
        Action action;
    };
    // Ticks near the wrap of GetTickCount's 32 bits, as after 49.7 days.
    const std::uint32_t t = 0xFFFFF000u;
    // One watch goes through the steps in order, each building on the last. In the third the input
    // is 1500 ticks old and still unseen, so a probe is sent; in the second it was only 500 old.
    // In the last the input at t + 8000 is the probe itself, unseen after 2000 ticks, so the hook
    // is taken for dead.
    const Step steps[] = {
        {"the hook saw the last input", t + 10, t + 5, t + 3000, Action::None},
        {"input too fresh to tell", 0, t + 2500, t + 3000, Action::None},
        {"input the hook didn't see", 0, t + 2500, t + 4000, Action::Probe},
        {"the probe reached the hook", t + 4001, t + 4001, t + 6000, Action::None},
        {"again input it didn't see", 0, t + 6100, t + 8000, Action::Probe},
        {"the probe never came: install again", 0, t + 8000, t + 10000, Action::Reinstall},
    };
    wd::HookWatch watch(t);
    for (const auto& s : steps) {
        // What the hook saw is reported before the look, since the look judges by it.
        if (s.seen) watch.seen(s.seen);
        const Action action = watch.look(s.last_input, s.now);
        EXPECT_EQ(static_cast<int>(action), static_cast<int>(s.action)) << s.name;
        // The watch only advises; it has to be told when the installing was done, and counts from
        // that tick.
        if (action == Action::Reinstall) watch.reinstalled(s.now);
    }
    // The last input is still the one at t + 8000, but the hook was installed anew at t + 10000.
    // Input from before that says nothing about the new hook, so there is no second probe.
    EXPECT_EQ(static_cast<int>(watch.look(t + 8000, t + 12000)), static_cast<int>(Action::None));
}

TEST(Words, TheWindowsRow) {
    const auto& w = tovik::platform::platform_words();
    EXPECT_TRUE(w.windows);
    EXPECT_EQ(w.default_mic, "Windows default");
    EXPECT_EQ(w.startup_on, "On in Settings \u203A Apps \u203A Startup");
    EXPECT_EQ(w.paste_blocker, "Windows");  // "paste: {exe} {reason}, so Windows would block the paste; ..."
    EXPECT_EQ(w.this_pc, "this PC");
    EXPECT_EQ(w.your_pcs, "your PCs");
}

TEST(UpdateTarget, TheWindowsRow) {
    const auto& target = tovik::platform::update_target();
    EXPECT_EQ(target.os, "windows");
    EXPECT_EQ(target.staged_name, "pending.exe");
    EXPECT_EQ(target.run_name, "installer.exe");  // started by ShellExecuteEx, which goes by the extension
    EXPECT_FALSE(target.package_manager);
    // The order counts as well: the key naming the installer kind comes before the general one.
    EXPECT_EQ(tovik::platform::feed_platform_keys(target),
              (std::vector<std::string>{"windows-x86_64-nsis", "windows-x86_64"}));
}

// A secret of `units` UTF-16 code units: ASCII with a surrogate pair starting at each `pair_at`.
std::string secret_of(std::size_t units, std::vector<std::size_t> pairs_at = {}) {
    std::wstring w(units, L'x');
    for (std::size_t at : pairs_at) {
        w[at] = wchar_t(0xD83C);
        w[at + 1] = wchar_t(0xDFA4);
    }
    // Every 97th unit gets a letter by its position (unit 0 is a, unit 97 is t, as 97 % 26 is 19),
    // so parts joined in the wrong order don't compare equal. Halves of surrogate pairs are left
    // alone.
    for (std::size_t i = 0; i < w.size(); i += 97)
        if (w[i] == L'x') w[i] = L'a' + static_cast<wchar_t>(i % 26);
    return wd::utf8_of(w);
}

// Counts straight from the Credential Manager, not through the class under test, so that leftover
// parts show. It stops at the first index that can't be read.
int parts_of(std::string_view user) {
    int n = 0;
    for (std::size_t i = 0;; ++i) {
        PCREDENTIALW c = nullptr;
        if (!CredReadW(wd::credential_target("TovikTest", user, i).c_str(), CRED_TYPE_GENERIC, 0, &c)) return n;
        // CredReadW allocates the entry, and the caller has to free each one.
        CredFree(c);
        ++n;
    }
}

TEST(WinCredCredentials, KeepsSecretsOfEveryLength) {
    wd::WinCredCredentials creds;
    struct Case {
        std::size_t units;
        std::vector<std::size_t> pairs_at;
        int parts;
    };
    // A part holds 1280 units (2560 bytes), and a full part means that another follows. So 1279
    // units take one part, but exactly 1280 take two, the second empty, and 2560 take three. An
    // empty secret still takes one, which tells it from no secret. In the 3000 case the pairs lie
    // across units 1279/1280 and 2559/2560, where parts fill up, and must come back whole.
    const Case cases[] = {
        {0, {}, 1},    {1, {}, 1},        {1279, {}, 1},           {1280, {}, 2}, {1281, {}, 2}, {2560, {}, 3},
        {2561, {}, 3}, {1280, {1279}, 2}, {3000, {1279, 2559}, 3}, {5, {}, 1},  // after the longer ones: the stale
                                                                                // parts go
    };
    for (const auto& c : cases) {
        const std::string secret = secret_of(c.units, c.pairs_at);
        ASSERT_TRUE(creds.write("TovikTest", "user", secret)) << c.units;
        auto read = creds.read("TovikTest", "user");
        // The result has two layers: the outer one fails when the store can't be read, the inner
        // one is empty when nothing is saved.
        ASSERT_TRUE(read) << c.units << ": " << read.error();
        ASSERT_TRUE(*read) << c.units;
        EXPECT_EQ(**read, secret) << c.units;
        EXPECT_EQ(parts_of("user"), c.parts) << c.units;
    }
    ASSERT_TRUE(creds.remove("TovikTest", "user"));
    EXPECT_EQ(parts_of("user"), 0);
    // After removal the read itself succeeds and finds nothing: a missing secret is no error.
    auto gone = creds.read("TovikTest", "user");
    ASSERT_TRUE(gone);
    EXPECT_FALSE(*gone);
    // Kept on this machine, not roaming with a domain profile.
    ASSERT_TRUE(creds.write("TovikTest", "user", "kept here"));
    PCREDENTIALW kept = nullptr;
    ASSERT_TRUE(CredReadW(wd::credential_target("TovikTest", "user", 0).c_str(), CRED_TYPE_GENERIC, 0, &kept));
    EXPECT_EQ(kept->Persist, static_cast<DWORD>(CRED_PERSIST_LOCAL_MACHINE));
    CredFree(kept);
    ASSERT_TRUE(creds.remove("TovikTest", "user"));
    EXPECT_TRUE(creds.remove("TovikTest", "user"));          // nothing there is fine
    EXPECT_FALSE(creds.write("TovikTest", "user", "\xC3"));  // not UTF-8
}

// Writes one raw entry as another program might have left it.
void write_raw(const std::wstring& target, const std::vector<std::uint8_t>& blob) {
    // CREDENTIALW takes pointers to writable text, hence the copies of the name and the user.
    std::wstring t = target;
    std::wstring user = L"user";
    CREDENTIALW c{};
    c.Type = CRED_TYPE_GENERIC;
    c.TargetName = t.data();
    c.CredentialBlobSize = static_cast<DWORD>(blob.size());
    c.CredentialBlob = const_cast<LPBYTE>(blob.data());
    c.Persist = CRED_PERSIST_ENTERPRISE;
    c.UserName = user.data();
    // A fatal failure here leaves only this helper; the calling test goes on.
    ASSERT_TRUE(CredWriteW(&c, 0));
}

TEST(WinCredCredentials, BrokenEntriesAreUnreadable) {
    wd::WinCredCredentials creds;
    const std::wstring first = wd::credential_target("TovikTest", "broken", 0);
    struct Case {
        const char* name;
        std::vector<std::uint8_t> blob;
    };
    // Each blob breaks one rule. Three bytes are one and a half UTF-16 units. 0x3C, 0xD8 is 0xD83C
    // in little-endian order, a high surrogate with a plain letter after it. The 2560 bytes are
    // valid text (0x6161 repeated), but a full part promises a second one, and there is none.
    const Case cases[] = {
        {"odd length", {'a', 0, 'b'}},
        {"unpaired surrogate", {0x3C, 0xD8, 'a', 0}},
        {"full part without its next", std::vector<std::uint8_t>(2560, 'a')},
    };
    for (const auto& c : cases) {
        write_raw(first, c.blob);
        auto read = creds.read("TovikTest", "broken");
        ASSERT_FALSE(read) << c.name;
        EXPECT_EQ(read.error(), "the saved credential can't be read") << c.name;
    }
    // A broken entry is replaced by a good write.
    ASSERT_TRUE(creds.write("TovikTest", "broken", "fine"));
    EXPECT_EQ(creds.read("TovikTest", "broken")->value_or(""), "fine");
    ASSERT_TRUE(creds.remove("TovikTest", "broken"));
}

// The user's switch is kept apart from the Run key that lists the program, so an entry can be
// registered and still be switched off.
constexpr wchar_t kApprovedKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";

TEST(RunKeyAutostart, ReadsTheStartupAppsSwitch) {
    struct Case {
        const char* name;
        DWORD type;
        std::vector<std::uint8_t> bytes;
        std::optional<bool> off;
    };
    std::vector<std::uint8_t> on12(12, 0), off12(12, 0), long13(13, 0);
    on12[0] = 0x02;
    off12[0] = 0x03;
    long13[0] = 0x03;
    // The first byte decides: 0x02 is on, 0x03 and 0x01 are off, even when it is the only byte.
    // Empty data counts as on, and so does data longer than 12 bytes, although it starts with 0x03
    // here. A value of another type gives no answer at all, which is not the same as "on".
    const Case cases[] = {
        {"on", REG_BINARY, on12, false},
        {"off", REG_BINARY, off12, true},
        {"off, one byte", REG_BINARY, {0x01}, true},
        {"empty", REG_BINARY, {}, false},
        {"longer than 12 bytes", REG_BINARY, long13, false},
        {"not binary", REG_DWORD, {3, 0, 0, 0}, std::nullopt},
    };
    wd::RunKeyAutostart autostart(L"C:\\Tovik\\tovik.exe");
    for (const auto& c : cases) {
        ASSERT_TRUE(wd::reg_write(HKEY_CURRENT_USER, kApprovedKey, L"Tovik", c.type, c.bytes.data(),
                                  static_cast<DWORD>(c.bytes.size())));
        EXPECT_EQ(autostart.switched_off_by_user(), c.off) << c.name;
    }
    ASSERT_TRUE(wd::reg_delete_value(HKEY_CURRENT_USER, kApprovedKey, L"Tovik"));
    // With no value there, the user has never switched it off, so the answer is a definite false
    // and not an empty one.
    EXPECT_EQ(autostart.switched_off_by_user(), std::optional<bool>(false));
}

TEST(RunKeyAutostart, EnableWritesTheRunValueAndTheSwitchOn) {
    wd::RunKeyAutostart autostart(L"C:\\Program Files\\Tovik\\tovik.exe");
    // Clears what an earlier run may have left, so that the registration seen later is the work of
    // enable.
    ASSERT_TRUE(autostart.disable());
    // The fallback is the opposite of what is expected, here and below, so a failed query can't
    // pass for the right answer.
    EXPECT_EQ(autostart.is_registered().value_or(true), false);
    std::vector<std::uint8_t> off12(12, 0);
    off12[0] = 0x03;
    // Plants a switched-off state: enable has to turn this on too, or the Run value would have no
    // effect.
    ASSERT_TRUE(wd::reg_write(HKEY_CURRENT_USER, kApprovedKey, L"Tovik", REG_BINARY, off12.data(), 12));
    ASSERT_TRUE(autostart.enable({"--background"}));
    EXPECT_EQ(autostart.is_registered().value_or(false), true);
    EXPECT_EQ(autostart.switched_off_by_user(), std::optional<bool>(false));
    auto value =
        wd::reg_read_string(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run", L"Tovik", 1024);
    ASSERT_TRUE(value);
    // The path has a space and is therefore quoted, by the same rules as run_command_line.
    EXPECT_EQ(*value, L"\"C:\\Program Files\\Tovik\\tovik.exe\" --background");
    ASSERT_TRUE(autostart.disable());
    EXPECT_EQ(autostart.is_registered().value_or(true), false);
    EXPECT_TRUE(autostart.disable());  // already gone is fine
}

TEST(WasapiAudio, PrivacySettingsTable) {
    const wchar_t* consent =
        L"Software\\Microsoft\\Windows\\CurrentVersion\\CapabilityAccessManager\\ConsentStore\\microphone";
    const std::wstring non_packaged = std::wstring(consent) + L"\\NonPackaged";
    const wchar_t* policy = L"SOFTWARE\\Policies\\Microsoft\\Windows\\AppPrivacy";
    // The size is in bytes and includes the terminating null: "Deny" is (4 + 1) * 2 = 10.
    auto set_sz = [](HKEY root, const std::wstring& key, const wchar_t* text) {
        std::wstring t = text;
        ASSERT_TRUE(
            wd::reg_write(root, key.c_str(), L"Value", REG_SZ, t.c_str(), static_cast<DWORD>((t.size() + 1) * 2)));
    };
    // Results are dropped because a value may well not be there. It runs before, between and after
    // the cases, so that each block starts with nothing set.
    auto clear = [&] {
        (void)wd::reg_delete_value(HKEY_CURRENT_USER, consent, L"Value");
        (void)wd::reg_delete_value(HKEY_CURRENT_USER, non_packaged.c_str(), L"Value");
        (void)wd::reg_delete_value(HKEY_LOCAL_MACHINE, consent, L"Value");
        (void)wd::reg_delete_value(HKEY_LOCAL_MACHINE, policy, L"LetAppsAccessMicrophone");
    };
    wd::WasapiAudio audio;
    clear();
    EXPECT_FALSE(audio.mic_blocked_by_privacy());
    // The odd spelling shows that the comparison ignores case.
    set_sz(HKEY_CURRENT_USER, consent, L"deNY");
    EXPECT_TRUE(audio.mic_blocked_by_privacy());
    set_sz(HKEY_CURRENT_USER, consent, L"Allow");
    EXPECT_FALSE(audio.mic_blocked_by_privacy());
    // The general value still says Allow from the step above: a Deny for unpackaged programs
    // blocks on its own.
    set_sz(HKEY_CURRENT_USER, non_packaged, L"Deny");
    EXPECT_TRUE(audio.mic_blocked_by_privacy());
    clear();
    // With the user's values cleared, the machine-wide one alone must be enough to block.
    set_sz(HKEY_LOCAL_MACHINE, consent, L"Deny");
    EXPECT_TRUE(audio.mic_blocked_by_privacy());
    clear();
    set_sz(HKEY_CURRENT_USER, consent, std::wstring(80, L'D').c_str());  // longer than 64 units: not read
    EXPECT_FALSE(audio.mic_blocked_by_privacy());
    // Of the three policy values only 2 blocks; 0 and 1 leave the microphone usable.
    for (DWORD value : {0u, 1u, 2u}) {
        ASSERT_TRUE(wd::reg_write(HKEY_LOCAL_MACHINE, policy, L"LetAppsAccessMicrophone", REG_DWORD, &value, 4));
        EXPECT_EQ(audio.mic_blocked_by_privacy(), value == 2) << value;
    }
    clear();
}

TEST(Win32Clipboard, KeepsTextAndKnowsWhenItChangedHands) {
    wd::Win32Clipboard clipboard;
    // 300000 letters with a three-byte character near the end: a limit on the size or a wrong
    // length would damage the tail. The empty string, last in the list, must read back as text
    // that is there but empty.
    std::string big(300000, 'x');
    big += "\xE2\x82\xAC end";
    for (const std::string& text : {std::string("one"), std::string("\xF0\x9F\x8E\xA4 two"), big, std::string()}) {
        ASSERT_TRUE(clipboard.set_text(text));
        auto read = clipboard.read_text();
        ASSERT_TRUE(read);
        ASSERT_TRUE(*read);
        EXPECT_EQ(**read, text);
    }
    // Our own reads don't count as the target's.
    EXPECT_FALSE(clipboard.wait_until_read(std::chrono::milliseconds(50)));

    // Another program takes the clipboard: the wait ends at once, unread.
    ASSERT_TRUE(clipboard.set_text("ours"));
    // Opening and emptying the clipboard directly, past the class, plays the part of another
    // program taking it over.
    ASSERT_TRUE(OpenClipboard(nullptr));
    ASSERT_TRUE(EmptyClipboard());
    CloseClipboard();
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(clipboard.wait_until_read(std::chrono::milliseconds(3000)));
    // The wait may last 3000 ms, so ending within 1000 ms shows that the loss of ownership ended
    // it and not the timeout.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1000));
    auto none = clipboard.read_text();
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);

    // Another program reads it: counted.
    ASSERT_TRUE(clipboard.set_text("read me"));
    std::wstring seen;
    ASSERT_TRUE(OpenClipboard(nullptr));
    if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
        // The memory belongs to the clipboard, so the text is copied out before the clipboard is
        // closed.
        seen = static_cast<const wchar_t*>(GlobalLock(data));
        GlobalUnlock(data);
    }
    CloseClipboard();
    EXPECT_EQ(seen, L"read me");
    // The read came before this wait began and must still count, since a target may paste before
    // anyone starts waiting.
    EXPECT_TRUE(clipboard.wait_until_read(std::chrono::milliseconds(1000)));
}

TEST(Win32Clipboard, TextHandedOverWholeIsNoPasteToFollow) {
    wd::Win32Clipboard clipboard;
    ASSERT_TRUE(clipboard.set_text_rendered("the user's own"));
    // Both fallbacks lead to an empty string, so a failed read and missing text each show up as a
    // mismatch.
    EXPECT_EQ(clipboard.read_text().value_or(std::nullopt).value_or(""), "the user's own");
    EXPECT_FALSE(clipboard.wait_until_read(std::chrono::milliseconds(50)));
    // What set_text still owes is handed over: afterwards it is there without us.
    ASSERT_TRUE(clipboard.set_text("owed"));
    // set_text leaves the text to be supplied when someone asks for it. This supplies it ahead of
    // time, and the read below, made past the class, must find it.
    clipboard.hand_over();
    ASSERT_TRUE(OpenClipboard(nullptr));
    std::wstring seen;
    if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
        seen = static_cast<const wchar_t*>(GlobalLock(data));
        GlobalUnlock(data);
    }
    CloseClipboard();
    EXPECT_EQ(seen, L"owed");
    // The hand-over is no read by the target.
    EXPECT_FALSE(clipboard.wait_until_read(std::chrono::milliseconds(50)));
}

// Another thread holds the clipboard open for `ms`; returns once it has it open.
std::thread hold_clipboard(DWORD ms) {
    HANDLE opened = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::thread holder([opened, ms] {
        // The clipboard is tied to the thread that opened it, so opening, holding and closing all
        // happen on this one.
        bool ok = OpenClipboard(nullptr);
        // Signalled even when opening failed, so that the caller doesn't sit out its 5 seconds.
        SetEvent(opened);
        Sleep(ms);
        if (ok) CloseClipboard();
    });
    WaitForSingleObject(opened, 5000);
    CloseHandle(opened);
    // The caller has to join the thread: destroying a std::thread that is still joinable ends the
    // program.
    return holder;
}

TEST(Win32Clipboard, WaitsForAClipboardHeldOpenAMoment) {
    wd::Win32Clipboard clipboard;
    // The clipboard is already held when this returns, so set_text meets it busy and succeeds only
    // by trying again past the 80 ms.
    std::thread brief = hold_clipboard(80);
    EXPECT_TRUE(clipboard.set_text("after a moment"));
    brief.join();
    EXPECT_EQ(clipboard.read_text().value_or(std::nullopt).value_or(""), "after a moment");

    // Both calls below have to give up within these 1500 ms in all; if they waited longer, the
    // clipboard would come free and they would succeed.
    std::thread long_hold = hold_clipboard(1500);
    auto set = clipboard.set_text("too late");
    auto read = clipboard.read_text();
    // Joined before the fatal checks, since one of them failing would leave the test with the
    // thread still joinable.
    long_hold.join();
    ASSERT_FALSE(set);
    // Searching backwards from position 0 can match only at the start, so this tests the beginning
    // of the message. What follows the bracket depends on the holder and is left open.
    EXPECT_EQ(set.error().rfind("the clipboard is held by another program (", 0), 0u) << set.error();
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().rfind("the clipboard is held by another program (", 0), 0u) << read.error();
}

}  // namespace
