/*
 * Drives the updater from feed to relaunch: the safe-moment rule, version comparison, checking a
 * feed over TLS, staging a signed installer, and installing it on request, by itself or on quit.
 * Plain tables test the functions that need no set-up; the Updater fixture handles the rest with a
 * pinned wall clock, a recording window and fake platform services, which some tests swap for the
 * Linux launcher running stub scripts. A typical test serves a feed, stages the installer with
 * check_and_download, sets the zib phase, idle time or clock, then triggers an install and looks
 * at the log, files, events, launcher calls and exits. The updater keeps state both in the process
 * and on disk, so order matters: serve comes before a check, and old events are drained before the
 * step whose events are counted.
 */
#include "updater/updater.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/http.h"
#include "core/mono_clock.h"
#include "core/time.h"
#include "platform/linux/launcher_xdg.h"
#include "platform/platform.h"
#include "platform/session.h"
#include "settings/store.h"
#include "updater/check.h"
#include "updater/feed.h"
#include "updater/install.h"
#include "updater/runtime.h"
#include "updater/state_files.h"
#include "updater/update_fixtures.h"

namespace tovik::updater {
namespace {

// The pinned wall clock, in seconds since 1970. It is large enough for the tests to subtract 100
// days (8'640'000 s) and still stay above zero, which matters because the type is unsigned.
constexpr std::uint64_t kNow = 10'000'000;

// Each case changes one aspect of a situation that allows an install. The result is two-layered:
// nullopt means wait, while a string, even an empty one, means install now and gives the text that
// ends up after the version in the log, as in "0.3.0 at login".
TEST(SafeMoment, DecisionTable) {
    MomentFacts base;  // installs by itself, hidden window, no zib for long, user away 10 minutes
    base.now = kNow;
    base.last_zib_end = kNow - 600;
    base.idle_seconds = 600;
    struct Case {
        const char* name;
        std::function<void(MomentFacts&)> change;
        std::optional<std::string> suffix;
    };
    // The cases sit on both sides of each limit: 600 s since the last zib and 600 s idle pass, 599
    // s do not; a locked screen or a screen saver lowers the idle limit to 2 s, and being at login
    // removes it. Without automatic install the moment must be at login and the wait longer than a
    // week, so 604'800 s is still too short and 604'801 s is enough. Times in the future and an
    // unreadable clock count as "wait".
    const Case cases[] = {
        {"away 10 minutes", [](MomentFacts&) {}, ""},
        {"window visible", [](MomentFacts& f) { f.window_visible = true; }, std::nullopt},
        {"talking", [](MomentFacts& f) { f.phase = ZibPhase::Talking; }, std::nullopt},
        {"hands-free", [](MomentFacts& f) { f.phase = ZibPhase::HandsFree; }, std::nullopt},
        {"tidying", [](MomentFacts& f) { f.phase = ZibPhase::Tidying; }, std::nullopt},
        {"zib ended 599 s ago", [](MomentFacts& f) { f.last_zib_end = kNow - 599; }, std::nullopt},
        {"zib end in the future", [](MomentFacts& f) { f.last_zib_end = kNow + 5; }, std::nullopt},
        {"clock before 1970", [](MomentFacts& f) { f.now.reset(); }, std::nullopt},
        {"idle 599 s", [](MomentFacts& f) { f.idle_seconds = 599; }, std::nullopt},
        {"screen saver, idle 1 s", [](MomentFacts& f) { f.idle_seconds = 1, f.screen_saver = true; }, std::nullopt},
        {"screen saver, idle 2 s", [](MomentFacts& f) { f.idle_seconds = 2, f.screen_saver = true; }, ""},
        {"locked, idle 1 s", [](MomentFacts& f) { f.idle_seconds = 1, f.locked = true; }, std::nullopt},
        {"locked, idle 2 s", [](MomentFacts& f) { f.idle_seconds = 2, f.locked = true; }, " while locked"},
        {"locked at login", [](MomentFacts& f) { f.idle_seconds = 0, f.locked = true, f.at_login = true; },
         " at login"},
        {"at login at the keyboard", [](MomentFacts& f) { f.idle_seconds = 0, f.at_login = true; }, " at login"},
        {"manual, a week", [](MomentFacts& f) { f.auto_install = false, f.at_login = true, f.since = kNow - 604'800; },
         std::nullopt},
        {"manual, a week and a second",
         [](MomentFacts& f) { f.auto_install = false, f.at_login = true, f.since = kNow - 604'801; }, " at login"},
        {"manual, long wait, not at login", [](MomentFacts& f) { f.auto_install = false, f.since = 0; }, std::nullopt},
        {"manual, since in the future",
         [](MomentFacts& f) { f.auto_install = false, f.at_login = true, f.since = kNow + 9; }, std::nullopt},
    };
    // Each case starts from a fresh copy of the base, so one change can't leak into the next case.
    for (const auto& c : cases) {
        MomentFacts f = base;
        c.change(f);
        EXPECT_EQ(safe_moment(f), c.suffix) << c.name;
    }
}

// Guards the comparison that decides whether an update is offered or a staged one is kept.
TEST(Versions, OneComparison) {
    struct Case {
        const char* candidate;
        const char* running;
        bool newer;
    };
    // Parts compare as numbers, so 0.10.0 beats 0.9.9 although it sorts lower as text. A
    // pre-release is below its own release but above an older one, and a version that can't be
    // parsed is never newer. A build suffix does count here: 0.2.1+2 is newer than 0.2.1, unlike
    // in plain semantic versioning, where build metadata has no rank.
    const Case cases[] = {
        {"0.10.0", "0.9.9", true}, {"0.2.2", "0.2.1", true},       {"0.2.1", "0.2.1", false},
        {"0.2.0", "0.2.1", false}, {"0.2.1-beta", "0.2.1", false}, {"0.3.0-beta.1", "0.2.1", true},
        {"1.x.0", "0.2.1", false}, {"0.2.1+2", "0.2.1", true},
    };
    for (const auto& c : cases) EXPECT_EQ(is_newer_version(c.candidate, c.running), c.newer) << c.candidate;
}

// Shared set-up for tests that run the updater against a loopback server. Tests may change
// installer, signature or the fakes before the check, because the server reads the members when a
// request arrives.
class Updater : public test::DataDirTest {
protected:
    // The base set-up runs first, then the overrides go on top. Without the test CA the updater's
    // HTTPS client would refuse the loopback server's certificate.
    void SetUp() override {
        DataDirTest::SetUp();
        core::set_clock_for_tests([] { return core::SystemTime(std::chrono::seconds(kNow)); });
        core::set_http_ca_file_for_tests(test::test_certificates().ca.string());
        needs = std::make_shared<test::RecordingMainWindow>();
    }
    // A feed at /feed announcing `version` with the installer at /installer, signed with `comment`.
    void serve(test::TlsLoopbackServer& server, const std::string& version, const std::string& extra = "") {
        // The body is built per request, not here: the port in server.url() is known only after
        // start(). version and extra are copied because the handler outlives this call, while this
        // and server are held by reference, so the server must be destroyed before the fixture; as
        // a local of the test body it is, and its destructor joins the thread. extra is pasted in
        // as raw JSON members and must end with a comma.
        server.server().Get("/feed", [this, &server, version, extra](const httplib::Request&, httplib::Response& r) {
            feed_hits++;
            // This build's plain key ("linux-x86_64"), beside the other system's.
            r.set_content(R"({"version":")" + version + R"(","notes":"Faster <b>&",)" + extra +
                              R"("platforms":{"other-x86_64":{"url":"https://dl/x","signature":"eA=="},")" +
                              platform_keys().back() + R"(":{"url":")" + server.url("/installer") +
                              R"(","signature":")" + signature + R"("}}})",
                          "application/json");
        });
        // Counted apart from the feed, so a test can tell a check that reused the staged installer
        // from one that downloaded it again.
        server.server().Get("/installer", [this](const httplib::Request&, httplib::Response& r) {
            download_hits++;
            r.set_content(installer, "application/octet-stream");
        });
        // Must come before the settings below: until the server is bound its port is 0 and url()
        // would point nowhere.
        server.start();
        set_updater_settings(UpdaterSettings{{server.url("/feed")}, keys.pubkey_setting(), "passive"});
    }
    // Reads the log afresh on each call and drops the first 20 characters of each line. A shorter
    // line would make substr throw, and an empty log gives an empty vector, on which back() must
    // not be called.
    std::vector<std::string> log_lines() const {
        std::vector<std::string> out;
        std::stringstream in(read(data() / "tovik.log"));
        for (std::string line; std::getline(in, line);) out.push_back(line.substr(20));  // after the time
        return out;
    }

    // Made on first use, once per test process.
    static const test::MinisignKeys& signing_keys() {
        // Making a pair starts the minisign tool, so the static saves a run for each test.
        static const test::MinisignKeys made;
        return made;
    }
    // Declared ahead of signature because members are initialized in declaration order and
    // signature uses both keys and installer.
    const test::MinisignKeys& keys = signing_keys();
    // Writes its marker whole (renamed into place), so that a reader never sees it half written.
    std::string installer =
        "#!/bin/sh\necho \"$@\" > \"$TOVIK_TEST_MARKER.part\" && mv \"$TOVIK_TEST_MARKER.part\" "
        "\"$TOVIK_TEST_MARKER\"\n";
    // Covers the default installer bytes. A test that changes installer has to sign again, or the
    // check will reject the download.
    std::string signature = keys.signature_setting(installer, "timestamp:1\tfile:installer");
    std::shared_ptr<test::RecordingMainWindow> needs;
    // Atomic because the server's threads raise them while the test's thread reads them.
    std::atomic<int> feed_hits{0}, download_hits{0};
};

// The dump is compared as text, so the names, the order of the members and the explicit nulls are
// all fixed here, not just the values.
TEST_F(Updater, StatusAndZibPhase) {
    auto state = current_update_state();
    EXPECT_EQ(state.dump(), R"({"version":"0.2.1","isRelease":true,"checking":false,"failed":false,"ready":null,)"
                            R"("waitReason":null,"lastChecked":null,"asksPassword":false,"handInstall":null})");
    // Set by hand so that the loop can show that a zib clears it: once the user has dictated, the
    // start at login no longer counts as a safe moment.
    at_login_flag() = true;
    const std::pair<ZibPhase, const char*> steps[] = {
        {ZibPhase::Talking, "Finish your zib first. You're talking."},
        {ZibPhase::Tidying, "Finish your zib first. Tovik is tidying it."},
        {ZibPhase::HandsFree, "Finish your zib first. Hands-free is on."},
        {ZibPhase::None, nullptr},
    };
    // Each real change of phase sends exactly one event, and its waitReason follows the phase.
    // Going back to None turns the reason into null and records the end of the zib.
    for (const auto& [phase, reason] : steps) {
        set_zib_phase(*needs, phase);
        auto events = needs->taken_events();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].first, "update-state");
        EXPECT_EQ(events[0].second["waitReason"], reason ? core::Json(reason) : core::Json(nullptr));
    }
    EXPECT_FALSE(at_login_flag());
    EXPECT_EQ(last_zib_end(), kNow);
    // The clock moves on 50 s so that a wrongly rewritten end time would show up as kNow + 50.
    core::set_clock_for_tests([] { return core::SystemTime(std::chrono::seconds(kNow + 50)); });
    set_zib_phase(*needs, ZibPhase::None);  // unchanged: no event, end time kept
    EXPECT_TRUE(needs->taken_events().empty());
    EXPECT_EQ(last_zib_end(), kNow);
}

// The running version is 0.2.1, so of the four staged versions only 0.2.2 survives a start. The
// saved record and the installer file must go or stay together; a record without its file, or the
// reverse, would leave a half-staged update.
TEST_F(Updater, StartClearsWhatIsNoLongerNewer) {
    for (const auto& [version, kept] : std::vector<std::pair<std::string, bool>>{
             {"0.2.1", false}, {"0.2.0", false}, {"0.2.1-beta", false}, {"0.2.2", true}}) {
        // Drops what the previous round left in the process, so that prepare_updater decides from
        // the disk alone.
        test::restart_program();
        save_ready(Ready{version, false, ""});
        std::filesystem::create_directories(pending_installer_path().parent_path());
        write(pending_installer_path(), "bytes");
        // The argument says that the program was started at login; the flag is set whether or not
        // a staged update is kept.
        prepare_updater(true);
        EXPECT_EQ(load_saved().ready.has_value(), kept) << version;
        EXPECT_EQ(std::filesystem::exists(pending_installer_path()), kept) << version;
        EXPECT_TRUE(at_login_flag());
    }
}

// Follows one staged update through the ways a later check can meet it: held in memory, only on
// disk, missing and damaged. The two hit counters show how far each check went.
TEST_F(Updater, CheckStagesReusesAndRefuses) {
    test::TlsLoopbackServer server;
    serve(server, "0.3.0", R"("critical":true,)");
    check_and_download(needs);
    EXPECT_EQ(download_hits, 1);
    EXPECT_EQ(read(pending_installer_path()), installer);
    // The critical flag and the notes come from the feed unchanged, markup included. Both times
    // equal kNow here because the version was first staged by this very check.
    EXPECT_EQ(load_saved(), (Saved{Ready{"0.3.0", true, "Faster <b>&"}, kNow, kNow}));
    EXPECT_EQ(pending_version(), "0.3.0");
    EXPECT_FALSE(failed_flag());
    auto events = needs->taken_events();
    // One event when the check begins and one when it ends; the staged version is already in the
    // second.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_TRUE(events[0].second["checking"].get<bool>());
    EXPECT_FALSE(events[1].second["checking"].get<bool>());
    EXPECT_EQ(events[1].second["ready"]["version"], "0.3.0");
    EXPECT_EQ(log_lines().back(), "update 0.3.0 downloaded, waiting for a safe moment");

    // Held in memory: no request at all.
    check_and_download(needs);
    EXPECT_EQ(feed_hits, 1);

    // After a restart the staged installer is taken back from disk, without a download.
    test::restart_program();
    check_and_download(needs);
    EXPECT_EQ(feed_hits, 2);
    EXPECT_EQ(download_hits, 1);
    EXPECT_TRUE(pending_held());

    // Missing on disk: downloaded again; since stays.
    test::restart_program();
    std::filesystem::remove(pending_installer_path());
    // Moving the clock separates the two saved times: last_checked follows to kNow + 100, while
    // since stays at kNow because the same version is still waiting.
    core::set_clock_for_tests([] { return core::SystemTime(std::chrono::seconds(kNow + 100)); });
    check_and_download(needs);
    EXPECT_EQ(download_hits, 2);
    EXPECT_EQ(load_saved().since, kNow);
    EXPECT_EQ(load_saved().last_checked, kNow + 100);

    // Broken on disk: it fails the signature check, so it is downloaded again rather than taken back.
    test::restart_program();
    write(pending_installer_path(), "not the installer");
    check_and_download(needs);
    EXPECT_EQ(download_hits, 3);
    EXPECT_EQ(read(pending_installer_path()), installer);
    EXPECT_FALSE(failed_flag());
}

// The bytes are intact and the signature is well formed, but it comes from a key other than the
// one in the settings.
TEST_F(Updater, BadSignatureStagesNothing) {
    static const test::MinisignKeys other;
    // Replaced before the check, since the feed handler reads the member when it is asked.
    signature = other.signature_setting(installer, "t");
    test::TlsLoopbackServer server;
    serve(server, "0.3.0");
    check_and_download(needs);
    EXPECT_TRUE(failed_flag());
    EXPECT_FALSE(std::filesystem::exists(pending_installer_path()));
    // Equal to a default Saved, so a failed check doesn't even record a last_checked time.
    EXPECT_EQ(load_saved(), Saved{});
    EXPECT_FALSE(pending_held());
    EXPECT_TRUE(log_lines().back().starts_with("update check: the signature was made with another key"))
        << log_lines().back();
}

// Being up to date is a success: it clears an earlier failure and records the time of the check.
TEST_F(Updater, NoUpdateClearsFailedAndTurnedAwayCheckDoesNothing) {
    test::TlsLoopbackServer server;
    serve(server, "0.2.1");
    failed_flag() = true;
    check_and_download(needs);
    EXPECT_FALSE(failed_flag());
    EXPECT_EQ(load_saved().last_checked, kNow);
    // Drained so that the emptiness tested below concerns the second check alone.
    needs->taken_events();
    // With this flag set, check_and_download returns before it sends an event or asks the feed, so
    // two checks never overlap here.
    checking_flag() = true;  // a check is running
    check_and_download(needs);
    EXPECT_TRUE(needs->taken_events().empty());
    EXPECT_EQ(feed_hits, 1);
}

// The daily check follows the monotonic clock: the wall clock set back a year neither stops it nor,
// set forward, hurries it.
TEST_F(Updater, ChecksFollowTheMonotonicClock) {
    test::TlsLoopbackServer server;
    serve(server, "0.2.1");
    // The times traced: the first pass checks at 1000, so the next is due at 87'400. At 87'399
    // nothing happens, at 87'400 the second check runs and the third is due at 173'800. The pass
    // at 91'000 is too early, the one at 173'800 checks.
    std::atomic<std::int64_t> mono_seconds{1000};
    core::set_mono_clock_for_tests([&] { return core::MonoTime(std::chrono::seconds(mono_seconds.load())); });
    const auto set_wall = [](std::int64_t seconds) {
        core::set_clock_for_tests([seconds] { return core::SystemTime(std::chrono::seconds(seconds)); });
    };
    // Kept by the caller between passes; empty means that a check is due at once.
    std::optional<core::MonoTime> next_check;
    updater_pass(needs, next_check);
    EXPECT_EQ(feed_hits, 1);

    set_wall(kNow - 100 * 86'400);  // the clock set back 100 days
    mono_seconds += 86'399;
    updater_pass(needs, next_check);
    EXPECT_EQ(feed_hits, 1);
    mono_seconds += 1;
    updater_pass(needs, next_check);
    EXPECT_EQ(feed_hits, 2);

    set_wall(kNow + 365 * 86'400);  // and forward a year
    mono_seconds += 3600;
    updater_pass(needs, next_check);
    EXPECT_EQ(feed_hits, 2);
    mono_seconds += 86'400 - 3600;
    updater_pass(needs, next_check);
    EXPECT_EQ(feed_hits, 3);
    // The override refers to a local of this test, so it has to be removed before the test
    // returns.
    core::set_mono_clock_for_tests(nullptr);
}

// The 600 quiet seconds after a zib are counted on the monotonic clock too.
TEST_F(Updater, QuietAfterAZibFollowsTheMonotonicClock) {
    // The wall clock is moved so that it would give the wrong answer both times: a year ahead it
    // would make the zib look long past, 100 days back it would put the zib's end in the future.
    test::TlsLoopbackServer server;
    serve(server, "0.3.0");
    std::atomic<std::int64_t> mono_seconds{5000};
    core::set_mono_clock_for_tests([&] { return core::MonoTime(std::chrono::seconds(mono_seconds.load())); });
    // Idle long enough from the start, so the quiet time after the zib is the one condition left
    // open.
    fakes_.session->idle = 600;  // stepped away
    set_zib_phase(*needs, ZibPhase::Talking);
    set_zib_phase(*needs, ZibPhase::None);
    check_and_download(needs);  // staged; a zib just ended
    ASSERT_TRUE(pending_held());

    core::set_clock_for_tests([] { return core::SystemTime(std::chrono::seconds(kNow + 365 * 86'400)); });
    // The zib ended at 5000, so 5599 is one second short of the 600 and 5600 is the first moment
    // that installs.
    mono_seconds += 599;
    maybe_auto_install(needs, "idle");
    EXPECT_TRUE(needs->exits.empty());

    core::set_clock_for_tests(
        [] { return core::SystemTime(std::chrono::seconds(kNow - 100 * 86'400)); });  // back 100 days
    mono_seconds += 1;
    maybe_auto_install(needs, "idle");
    EXPECT_EQ(needs->exits, std::vector<int>{0});
    core::set_mono_clock_for_tests(nullptr);
}

// The press is dropped, not queued: the installer stays held, and the user has to press again
// after the zib.
TEST_F(Updater, InstallPressedDuringZibDoesNothing) {
    test::TlsLoopbackServer server;
    serve(server, "0.3.0");
    check_and_download(needs);
    set_zib_phase(*needs, ZibPhase::Talking);
    press_install(needs);
    EXPECT_TRUE(pending_held());
    EXPECT_TRUE(fakes_.launcher->calls().empty());
}

// Calls the install step directly, past the test in press_install, to show that it holds back on
// its own.
TEST_F(Updater, InstallAndRelaunchWaitsForTheZib) {
    test::TlsLoopbackServer server;
    serve(server, "0.3.0");
    check_and_download(needs);
    // A snapshot to compare with, since a refused call must not even write a log line.
    const auto lines = log_lines();
    for (ZibPhase phase : {ZibPhase::Talking, ZibPhase::HandsFree, ZibPhase::Tidying}) {
        set_zib_phase(*needs, phase);
        install_and_relaunch(needs, "Install pressed", true);
        EXPECT_TRUE(pending_held()) << static_cast<int>(phase);
        EXPECT_FALSE(std::filesystem::exists(relaunch_path())) << static_cast<int>(phase);
        EXPECT_TRUE(fakes_.launcher->calls().empty()) << static_cast<int>(phase);
        EXPECT_TRUE(needs->exits.empty()) << static_cast<int>(phase);
        EXPECT_EQ(log_lines(), lines) << static_cast<int>(phase);
    }
    // Once the zib is over the same call installs.
    set_zib_phase(*needs, ZibPhase::None);
    install_and_relaunch(needs, "Install pressed", true);
    EXPECT_FALSE(pending_held());
    EXPECT_EQ(fakes_.launcher->calls().size(), 1u);
    EXPECT_EQ(needs->exits, std::vector<int>{0});
    // The last field repeats the call's third argument: true for this press, false in the record
    // that an automatic install leaves behind.
    EXPECT_EQ(read_relaunch(read(relaunch_path())), (Relaunch{"0.2.1", "0.3.0", "Faster <b>&", true}));
}

// A session that reports the user away and, while the rule asks, ends the zib that was under way.
class ZibEndingSession final : public platform::Session {
public:
    explicit ZibEndingSession(std::shared_ptr<test::RecordingMainWindow> needs) : needs_(std::move(needs)) {}
    // Ends the zib from inside the rule's own question, so the rule must not hold a lock that
    // set_zib_phase needs while it asks. Later calls find the phase at None already and leave the
    // zib's end time alone, which is what lets the last pass of the test install.
    std::optional<std::uint64_t> idle_seconds() override {
        set_zib_phase(*needs_, ZibPhase::None);
        return 600;
    }
    bool wait_for_input(std::chrono::milliseconds) override { return false; }
    // Neither locked nor showing a screen saver, so the full 600 idle seconds are needed.
    bool locked() override { return false; }
    bool screen_saver_on() override { return false; }
    bool busy() override { return false; }
    std::optional<bool> accessibility_on() override { return true; }
    std::expected<void, std::string> turn_accessibility_on() override { return {}; }

private:
    std::shared_ptr<test::RecordingMainWindow> needs_;
};

TEST_F(Updater, AutoInstallWaitsForTheZib) {
    test::TlsLoopbackServer server;
    serve(server, "0.3.0");
    check_and_download(needs);  // the user is at the keyboard: staged, not installed
    ASSERT_TRUE(pending_held());
    needs->visible = false;
    // Raised only after the check, because check_and_download applies the safe-moment rule itself
    // once the installer is staged and would have installed at once.
    fakes_.session->idle = 600;  // away for ten minutes, no zib for long: a safe moment but for the zib
    for (ZibPhase phase : {ZibPhase::Talking, ZibPhase::HandsFree, ZibPhase::Tidying}) {
        set_zib_phase(*needs, phase);
        maybe_auto_install(needs, "idle");
        EXPECT_TRUE(pending_held()) << static_cast<int>(phase);
        EXPECT_TRUE(fakes_.launcher->calls().empty()) << static_cast<int>(phase);
        EXPECT_TRUE(needs->exits.empty()) << static_cast<int>(phase);
    }
    // The rule decides on the phase it read: a zib that ends while the rule looks still holds this pass
    // back, though the install's own test would find none.
    auto p = fakes_.platform();
    // Swaps the session alone; the other fakes stay, so launcher calls are still recorded.
    p.session = std::make_shared<ZibEndingSession>(needs);
    platform::install(p);
    set_zib_phase(*needs, ZibPhase::Talking);
    maybe_auto_install(needs, "idle");
    EXPECT_TRUE(pending_held());
    EXPECT_TRUE(fakes_.launcher->calls().empty());
    EXPECT_TRUE(needs->exits.empty());
    // Proves that the session was really asked and the zib is over, so it was the phase read
    // earlier that held the install back.
    EXPECT_EQ(zib_phase(), ZibPhase::None);
    // Ten minutes after that zib (on the monotonic clock) the rule installs.
    core::set_clock_for_tests([] { return core::SystemTime(std::chrono::seconds(kNow + 600)); });
    // Read after the zib ended, so adding 600 s guarantees that the quiet time has passed, however
    // long the test took to get here.
    const core::MonoTime later = core::mono_now() + std::chrono::seconds(600);
    core::set_mono_clock_for_tests([later] { return later; });
    maybe_auto_install(needs, "idle");
    EXPECT_FALSE(pending_held());
    EXPECT_EQ(needs->exits, std::vector<int>{0});
    EXPECT_EQ(log_lines().back(), "update: installing (idle, 0.3.0) and relaunching");
}

// A relaunch record left behind would make the next start report an update that never happened, so
// a failed install has to remove it. The installer is no longer held, but the version is still
// offered as ready.
TEST_F(Updater, FailedInstallLeavesNoRelaunchAndSetsFailed) {
    test::TlsLoopbackServer server;
    serve(server, "0.3.0");
    check_and_download(needs);
    fakes_.launcher->fail_with = "couldn't start it";
    needs->taken_events();
    press_install(needs);
    EXPECT_FALSE(std::filesystem::exists(relaunch_path()));
    EXPECT_TRUE(failed_flag());
    EXPECT_FALSE(pending_held());
    EXPECT_TRUE(needs->exits.empty());
    const auto lines = log_lines();
    // The intent is logged before the launcher is called, so the log shows what was tried even
    // when it fails.
    EXPECT_EQ(lines[lines.size() - 2], "update: installing (Install pressed) and relaunching");
    EXPECT_EQ(lines.back(), "update install: couldn't start it");
    auto events = needs->taken_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(events[0].second["failed"].get<bool>());
    EXPECT_EQ(events[0].second["ready"]["version"], "0.3.0");
}

// Takes an update all the way: staged, installed by the rule at login, and reported by the next
// start.
TEST_F(Updater, StageInstallAtLoginRelaunch) {
    // The real launcher runs the package manager: a stand-in apt-get that records its arguments and
    // copies the package it is given, waited for.
    const auto marker = dir_.path() / "apt-get-ran";
    const auto apt = dir_.path() / "apt-get";
    // The fourth argument is the package, after install, --yes and --no-remove. The stub copies it
    // because the updater deletes its run copy as soon as the install is over.
    write(apt, "#!/bin/sh\necho \"$@\" > '" + marker.string() + "' && cp \"$4\" '" + marker.string() + ".deb'\n");
    std::filesystem::permissions(apt, std::filesystem::perms::owner_all);
    platform::linux_desktop::LauncherPrograms programs;
    programs.apt_get = apt.string();
    // Runs the stub directly, with no password prompt in between.
    programs.elevate = false;
    auto p = fakes_.platform();
    p.launcher = std::make_shared<platform::linux_desktop::XdgLauncher>(programs);
    platform::install(p);

    test::TlsLoopbackServer server;
    serve(server, "0.3.0");
    prepare_updater(true);                  // started at login
    // With no zib since the start the phase doesn't change, so the at-login flag survives this
    // call.
    set_zib_phase(*needs, ZibPhase::None);  // no zib since start; the last one "ended" long ago
    core::set_clock_for_tests([] { return core::SystemTime(std::chrono::seconds(kNow + 600)); });
    // Someone is at the keyboard, so being at login is the one reason left to install.
    fakes_.session->idle = 0;
    needs->visible = false;
    check_and_download(needs);  // stages, then the safe-moment rule installs at once

    EXPECT_EQ(needs->exits, std::vector<int>{0});
    const auto lines = log_lines();
    EXPECT_EQ(lines.back(), "update: installing (downloaded, 0.3.0 at login) and relaunching");
    // Installed from the verified copy, which is gone again; the installed version takes over at exit.
    EXPECT_EQ(read(marker), "install --yes --no-remove " + installer_run_path().string() + "\n");
    // The package manager got exactly the bytes that were signed.
    EXPECT_EQ(read(marker.string() + ".deb"), installer);
    EXPECT_FALSE(std::filesystem::exists(installer_run_path()));
    EXPECT_TRUE(installed_flag());

    // The next start reads the relaunch record once and logs where it came from.
    auto relaunch = take_relaunch_and_log();
    ASSERT_TRUE(relaunch);
    EXPECT_EQ(*relaunch, (Relaunch{"0.2.1", "0.3.0", "Faster <b>&", false}));
    EXPECT_EQ(log_lines().back(), "updated from 0.2.1 to 0.3.0");
    // Reading the record uses it up, so an update is announced once and not at each later start.
    EXPECT_FALSE(take_relaunch_and_log());
}

TEST_F(Updater, RefusedInstallKeepsThisVersionAndSaysWhy) {
    // pkexec's answer when the user dismisses the password prompt.
    const auto pkexec = dir_.path() / "pkexec";
    // pkexec exits with 126 when the prompt is dismissed; the launcher turns that into the plain
    // message expected in the log below.
    write(pkexec, "#!/bin/sh\necho 'Error executing command as another user: Request dismissed' >&2\nexit 126\n");
    std::filesystem::permissions(pkexec, std::filesystem::perms::owner_all);
    platform::linux_desktop::LauncherPrograms programs;
    programs.pkexec = pkexec.string();
    programs.elevate = true;
    auto p = fakes_.platform();
    p.launcher = std::make_shared<platform::linux_desktop::XdgLauncher>(programs);
    platform::install(p);

    test::TlsLoopbackServer server;
    serve(server, "0.3.0");
    check_and_download(needs);
    needs->taken_events();
    press_install(needs);
    EXPECT_TRUE(needs->exits.empty());
    EXPECT_FALSE(installed_flag());
    EXPECT_FALSE(std::filesystem::exists(relaunch_path()));
    // The run copy is removed after a refusal as well, not only after a finished install.
    EXPECT_FALSE(std::filesystem::exists(installer_run_path()));
    EXPECT_TRUE(failed_flag());
    EXPECT_EQ(log_lines().back(), "update install: the administrator password prompt was dismissed");
    EXPECT_EQ(load_saved().ready->version, "0.3.0");  // still offered
}

// The package manager asks for the administrator's password: no moment but the user's Install asks.
TEST_F(Updater, AskingForThePasswordWaitsForInstall) {
    // Makes the fake launcher report that installing needs a password, which must overrule the
    // safe-moment rule.
    fakes_.launcher->asks_password = true;
    test::TlsLoopbackServer server;
    serve(server, "0.3.0");
    prepare_updater(true);  // started at login, the user away and the screen locked: every safe moment
    set_zib_phase(*needs, ZibPhase::None);
    core::set_clock_for_tests([] { return core::SystemTime(std::chrono::seconds(kNow + 600)); });
    fakes_.session->idle = 900;
    fakes_.session->is_locked = true;
    needs->visible = false;
    // The rule runs twice, once inside the check and once by the direct call, and must refuse both
    // times.
    check_and_download(needs);
    maybe_auto_install(needs, "idle");
    EXPECT_TRUE(fakes_.launcher->calls().empty());
    EXPECT_TRUE(pending_held());
    EXPECT_EQ(log_lines().back(),
              "update 0.3.0 downloaded, waiting for Install (installing asks for the administrator's password)");
    const auto state = current_update_state();
    EXPECT_TRUE(state["asksPassword"].get<bool>());
    EXPECT_EQ(state["ready"]["version"], "0.3.0");

    // The user asks: the prompt comes now.
    press_install(needs);
    // A single call, on the run copy, so the user is prompted once.
    EXPECT_EQ(fakes_.launcher->calls(), std::vector<std::string>{"install_package " + installer_run_path().string()});
    EXPECT_EQ(needs->exits, std::vector<int>{0});
}

// Quitting is not a request to install, so no prompt may appear. As installed_flag stays false,
// start_installed_version has nothing to start afterwards.
TEST_F(Updater, AskingForThePasswordInstallsNothingOnQuit) {
    fakes_.launcher->asks_password = true;
    test::TlsLoopbackServer server;
    serve(server, "0.3.0");
    check_and_download(needs);
    install_on_quit();
    EXPECT_TRUE(fakes_.launcher->calls().empty());
    EXPECT_EQ(log_lines().back(), "update 0.3.0 waits for Install (installing asks for the administrator's password)");
    EXPECT_FALSE(installed_flag());
}

// No authentication agent runs (pkexec's answer): the page and the log say how to install it by hand.
TEST_F(Updater, NoPromptSaysHowToInstallByHand) {
    const auto pkexec = dir_.path() / "pkexec";
    // Unlike a dismissed prompt, here pkexec exits with 127 and says that no agent runs, and the
    // updater answers with a command for the user to run.
    write(pkexec,
          "#!/bin/sh\necho 'Error executing command as another user: No authentication agent found.' "
          ">&2\nexit 127\n");
    std::filesystem::permissions(pkexec, std::filesystem::perms::owner_all);
    platform::linux_desktop::LauncherPrograms programs;
    programs.pkexec = pkexec.string();
    programs.elevate = true;
    auto p = fakes_.platform();
    p.launcher = std::make_shared<platform::linux_desktop::XdgLauncher>(programs);
    platform::install(p);

    test::TlsLoopbackServer server;
    serve(server, "0.3.0");
    check_and_download(needs);
    // The staged file is changed behind the updater's back. As the command names this very file,
    // it must hold the verified bytes again before the user is told to install it.
    write(pending_installer_path(), "changed since");  // written again from the verified bytes
    needs->taken_events();
    press_install(needs);
    EXPECT_TRUE(needs->exits.empty());
    EXPECT_TRUE(failed_flag());
    // Built without quotes, so this expectation holds only while the test folder's path has no
    // characters that need quoting.
    const std::string command = "sudo apt install " + pending_installer_path().string();
    const auto lines = log_lines();
    EXPECT_EQ(lines[lines.size() - 2],
              "update install: no password prompt can be shown here (no polkit authentication agent runs)");
    EXPECT_EQ(lines.back(), "update 0.3.0 can be installed by hand: " + command);
    EXPECT_EQ(read(pending_installer_path()), installer);
    auto events = needs->taken_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].second["handInstall"], command);
    EXPECT_EQ(events[0].second["ready"]["version"], "0.3.0");
    // Another try clears it until the prompt fails again.
    set_hand_install(std::nullopt);
    EXPECT_TRUE(current_update_state()["handInstall"].is_null());
}

// The command is meant to be pasted into a terminal, so nothing in the path may be expanded or
// split by the shell.
TEST(HandInstall, QuotedForTheShell) {
    // A path of plain characters stays bare; a space, a shell sign, a newline or a non-ASCII
    // letter puts it in single quotes, where the shell expands nothing. A single quote can't stand
    // inside such quotes, so it closes them, adds an escaped quote and opens them again: o'neil
    // becomes o'\''neil.
    const std::pair<const char*, const char*> cases[] = {
        {"/home/ann/.local/share/Tovik/Updates/pending.deb",
         "sudo apt install /home/ann/.local/share/Tovik/Updates/pending.deb"},
        {"/home/ann lee/x.deb", "sudo apt install '/home/ann lee/x.deb'"},
        {"/home/o'neil/x.deb", "sudo apt install '/home/o'\\''neil/x.deb'"},
        {"/h/$(rm -rf ~)/`id`;x.deb", "sudo apt install '/h/$(rm -rf ~)/`id`;x.deb'"},
        {"/h/a\nb/x.deb", "sudo apt install '/h/a\nb/x.deb'"},
        {"/h/ü/x.deb", "sudo apt install '/h/ü/x.deb'"},
    };
    for (const auto& [path, command] : cases) EXPECT_EQ(hand_install_command(path), command) << path;
}

// Unlike press_install and the automatic rule, install_on_quit goes ahead during a zib. It also
// writes no relaunch record.
TEST_F(Updater, InstallOnQuitIgnoresTheZib) {
    test::TlsLoopbackServer server;
    serve(server, "0.3.0");
    check_and_download(needs);
    set_zib_phase(*needs, ZibPhase::HandsFree);
    install_on_quit();
    EXPECT_EQ(log_lines().back(), "installing update 0.3.0 on quit");
    ASSERT_EQ(fakes_.launcher->calls().size(), 1u);
    EXPECT_EQ(fakes_.launcher->calls()[0], "install_package " + installer_run_path().string());
    EXPECT_FALSE(std::filesystem::exists(relaunch_path()));
    // The installed version takes over at the end of the program.
    EXPECT_TRUE(installed_flag());
    // The fake launcher just notes the call, so the test can go on after it.
    start_installed_version();
    EXPECT_EQ(fakes_.launcher->calls().back(), "replace_process /usr/bin/tovik");
}

// The counterpart to the quit test: with no install in this run, an ordinary exit must not start
// the program again.
TEST_F(Updater, NothingInstalledNothingReplaced) {
    start_installed_version();
    EXPECT_TRUE(fakes_.launcher->calls().empty());
}

}  // namespace
}  // namespace tovik::updater
