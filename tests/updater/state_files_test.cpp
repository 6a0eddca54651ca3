/*
 * Checks the updater's two small files: updates.json, which remembers a waiting update and the
 * time of the last check, and relaunch.json, a note that is read once and then deleted. The first
 * tests exercise reading and writing as plain text. The StateFiles tests then use a data folder of
 * their own and a clock fixed by the test, so stored times can be compared exactly. State lives
 * both in memory and on disk: load_saved answers from memory after a change, even one that could
 * not be written, and test::restart_program is used where the file itself must be read again.
 */
#include "updater/state_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/time.h"
#include "settings/store.h"
#include "support/test_support.h"

namespace tovik::updater {
namespace {

// Stops the clock at 1,000,000 seconds before each test. Times such as 1'000'500 in the
// expectations come from a later set_now in the same test.
class StateFiles : public test::DataDirTest {
protected:
    void SetUp() override {
        DataDirTest::SetUp();
        set_now(1'000'000);
    }
    static void set_now(std::int64_t seconds) {
        // The lambda keeps its own copy of the number, so the clock stands still until the next
        // call and two writes in a row get the same time.
        core::set_clock_for_tests([seconds] { return core::SystemTime(std::chrono::seconds(seconds)); });
    }
};

TEST(SavedFile, ReadingRules) {
    struct Case {
        const char* name;
        std::string text;
        bool ok;
        Saved expected;
    };
    const Ready r{"0.2.2", true, "Fixes"};
    // `since` is a plain number that may be absent, which gives 0, but not null; `ready` and
    // `lastChecked` may be null, which means the same as absent. Unknown keys are skipped at both
    // levels. One wrong or missing part refuses the whole text, so a damaged `ready` isn't dropped
    // while `since` survives.
    const Case cases[] = {
        {"full",
         R"({"ready":{"version":"0.2.2","critical":true,"notes":"Fixes"},"since":5,"lastChecked":7})",
         true,
         {r, 5, 7}},
        {"empty object", "{}", true, {}},
        {"nulls", R"({"ready":null,"lastChecked":null})", true, {}},
        {"unknown keys",
         R"({"x":1,"ready":{"version":"0.2.2","critical":true,"notes":"Fixes","y":2},"since":1})",
         true,
         {r, 1, std::nullopt}},
        {"white space after", "{}\r\n\t ", true, {}},
        {"ready without notes", R"({"ready":{"version":"0.2.2","critical":true},"since":5})", false, {}},
        {"since null", R"({"since":null})", false, {}},
        {"since negative", R"({"since":-1})", false, {}},
        {"since fraction", R"({"since":1.5})", false, {}},
        {"lastChecked text", R"({"lastChecked":"7"})", false, {}},
        {"ready a list", R"({"ready":[]})", false, {}},
        {"critical a text", R"({"ready":{"version":"1","critical":"true","notes":""}})", false, {}},
        {"repeated key", R"({"since":1,"since":2})", false, {}},
        {"repeated key in ready", R"({"ready":{"version":"1","version":"2","critical":true,"notes":""}})", false, {}},
        {"two objects", "{}{}", false, {}},
        {"not an object", "[]", false, {}},
        {"empty", "", false, {}},
    };
    for (const auto& c : cases) {
        auto saved = read_saved(c.text);
        EXPECT_EQ(saved.has_value(), c.ok) << c.name;
        // The expectation above doesn't stop the test, so this guard keeps a row that was wrongly
        // refused from being dereferenced.
        if (saved && c.ok) EXPECT_EQ(*saved, c.expected) << c.name;
    }
}

TEST(SavedFile, WrittenPrettyInOrderWithoutFinalLineBreak) {
    // The exact text is fixed: two-space indent, this order of keys, and absent values written as
    // null instead of left out.
    EXPECT_EQ(
        write_saved(Saved{Ready{"0.2.2", false, "a \"b\""}, 5, 7}),
        "{\n  \"ready\": {\n    \"version\": \"0.2.2\",\n    \"critical\": false,\n    \"notes\": \"a \\\"b\\\"\"\n"
        "  },\n  \"since\": 5,\n  \"lastChecked\": 7\n}");
    EXPECT_EQ(write_saved(Saved{}), "{\n  \"ready\": null,\n  \"since\": 0,\n  \"lastChecked\": null\n}");
    // Takes a pre-release version, a line break in the notes and an empty time through writing and
    // reading together.
    const Saved s{Ready{"1.0.0-rc.1", true, "x\ny"}, 99, std::nullopt};
    EXPECT_EQ(read_saved(write_saved(s)).value(), s);
}

TEST(RelaunchFile, CompactAndStrict) {
    const Relaunch r{"0.2.1", "0.2.2", "Notes", true};
    EXPECT_EQ(write_relaunch(r), R"({"from":"0.2.1","to":"0.2.2","notes":"Notes","showWindow":true})");
    EXPECT_EQ(read_relaunch(write_relaunch(r)).value(), r);
    // One defect in each: `showWindow` is missing, is a number, `from` is repeated even though
    // with the same value, and a second object follows the first.
    const char* bad[] = {
        R"({"from":"0.2.1","to":"0.2.2","notes":"N"})",
        R"({"from":"0.2.1","to":"0.2.2","notes":"N","showWindow":1})",
        R"({"from":"0.2.1","from":"0.2.1","to":"0.2.2","notes":"N","showWindow":true})",
        R"({"from":"0.2.1","to":"0.2.2","notes":"N","showWindow":true}{})",
    };
    for (const char* text : bad) EXPECT_FALSE(read_relaunch(text)) << text;
    // An unknown key and a trailing space are still fine, so strictness is about known keys and
    // what follows the object.
    EXPECT_TRUE(read_relaunch(R"({"x":0,"from":"a","to":"b","notes":"","showWindow":false} )"));
}

// Reading must not leave traces: the file appears only when something is saved.
TEST_F(StateFiles, NoFileGivesEmptyAndCreatesNothing) {
    EXPECT_EQ(load_saved(), Saved{});
    EXPECT_FALSE(std::filesystem::exists(updates_json_path()));
}

TEST_F(StateFiles, WritersKeepOrReplaceSince) {
    save_ready(Ready{"0.2.2", false, "a"});
    EXPECT_EQ(load_saved(), (Saved{Ready{"0.2.2", false, "a"}, 1'000'000, std::nullopt}));
    set_now(1'000'500);
    mark_checked();
    save_ready(Ready{"0.2.2", true, "b"});  // same version: since stays, critical and notes replaced
    EXPECT_EQ(load_saved(), (Saved{Ready{"0.2.2", true, "b"}, 1'000'000, 1'000'500}));
    set_now(1'000'900);
    save_ready(Ready{"0.2.3", false, ""});
    EXPECT_EQ(load_saved().since, 1'000'900u);
    // Removes only the waiting update. Both times stay, as the expected value below shows.
    clear_ready();
    const Saved expected{std::nullopt, 1'000'900, 1'000'500};
    EXPECT_EQ(load_saved(), expected);
    test::restart_program();  // the file holds the same
    EXPECT_EQ(load_saved(), expected);
}

TEST_F(StateFiles, ClockBefore1970StoresZero) {
    // A clock 50 seconds before 1970 must be stored as 0. Written as -50 it would make the whole
    // file unreadable at the next start, because read_saved refuses a negative `since`.
    set_now(-50);
    mark_checked();
    save_ready(Ready{"0.2.2", false, ""});
    EXPECT_EQ(load_saved().since, 0u);
    EXPECT_EQ(load_saved().last_checked, 0u);
}

TEST_F(StateFiles, MalformedFileCountsAsEmptyAndIsKeptAsideOnFirstWrite) {
    std::filesystem::create_directories(data());
    // Well-formed JSON, but `notes` is missing from `ready`. That is enough for the whole file to
    // count as empty, so `since` 5 is lost too and the write below stores 0.
    const std::string bad = R"({"ready":{"version":"0.2.2","critical":true},"since":5,"extra":1})";
    write(updates_json_path(), bad);
    EXPECT_EQ(load_saved(), Saved{});
    EXPECT_EQ(read(updates_json_path()), bad);  // left alone until a writer runs
    mark_checked();
    // The old text is moved aside before the new file takes its place, so nothing a user might
    // want back is destroyed.
    EXPECT_EQ(read(data() / "updates.json.bad"), bad);
    EXPECT_EQ(read_saved(read(updates_json_path())).value(), (Saved{std::nullopt, 0, 1'000'000}));
}

TEST_F(StateFiles, AFileThatCanNotBeKeptAsideOrReadIsNeverOverwritten) {
    std::filesystem::create_directories(data());
    const std::string bad = "{\"since\": oops";
    write(updates_json_path(), bad);
    // Takes every name a copy could get: updates.json.bad for n = 0, then .bad.1 up to .bad.999.
    // With all 1000 in use no copy can be made, and the write has to be given up.
    for (int n = 0; n < 1000; ++n)
        write(data() / (n == 0 ? std::string("updates.json.bad") : "updates.json.bad." + std::to_string(n)), "old");
    auto checked = mark_checked();
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error(),
              "couldn't save updates.json (couldn't keep a copy of updates.json (File exists (os error 17)))");
    EXPECT_EQ(read(updates_json_path()), bad);
    // The log gets the same text as the caller, with "update: " in front.
    EXPECT_NE(read(data() / "tovik.log").find("update: " + checked.error()), std::string::npos);
    EXPECT_EQ(load_saved().last_checked, 1'000'000u);  // the run goes on with the change

    // A folder in the file's place can't be read, even by root.
    std::filesystem::remove(updates_json_path());
    // The folder isn't empty, so it can't simply be replaced or removed by a write.
    std::filesystem::create_directories(updates_json_path() / "inside");
    // Needed because the change from the failed write above is still in memory; without it
    // load_saved would return that and never meet the folder.
    test::restart_program();
    EXPECT_EQ(load_saved(), Saved{});
    auto staged = save_ready(Ready{"0.2.2", false, ""});
    ASSERT_FALSE(staged);
    EXPECT_EQ(staged.error(), "couldn't save updates.json (it exists but can't be read: Is a directory (os error 21))");
    EXPECT_TRUE(std::filesystem::is_directory(updates_json_path() / "inside"));
    EXPECT_NE(read(data() / "tovik.log").find("update: " + staged.error()), std::string::npos);

    // relaunch.json can't be written over a folder either: said and logged.
    std::filesystem::create_directories(relaunch_path() / "inside");
    auto put = put_relaunch(Relaunch{"0.2.1", "0.2.2", "", false});
    ASSERT_FALSE(put);
    // Looks only for the part up to the opening bracket, since the reason after it comes from the
    // system.
    EXPECT_NE(read(data() / "tovik.log").find("update: couldn't save relaunch.json ("), std::string::npos);
}

TEST_F(StateFiles, UnknownKeysDisappearAtTheNextWrite) {
    std::filesystem::create_directories(data());
    write(updates_json_path(), R"({"since":3,"later":true})");
    EXPECT_EQ(load_saved().since, 3u);
    mark_checked();
    // Saved has no place for keys it doesn't know, so they are lost when the file is written again
    // from it.
    EXPECT_EQ(read(updates_json_path()).find("later"), std::string::npos);
}

TEST_F(StateFiles, FailedWriteKeepsTheChangeInMemory) {
    std::filesystem::create_directories(data());
    write(updates_json_path(), R"({"since":3,"lastChecked":4})");
    // Loads the file before the write fails, and shows that the 1'000'000 further down comes from
    // mark_checked and not from the file.
    EXPECT_EQ(load_saved().last_checked, 4u);
    {
        // Even the shortest updates.json is longer than 8 bytes. The inner block ends the limit
        // before the files are read and compared.
        test::FileSizeLimit limit(8);  // the new file can't be written whole, whoever runs the test
        mark_checked();
    }
    // The old content is intact, so a write that breaks off midway can't damage the file already
    // there.
    EXPECT_EQ(read(updates_json_path()), R"({"since":3,"lastChecked":4})");
    EXPECT_EQ(load_saved().last_checked, 1'000'000u);
    for (const auto& entry : std::filesystem::directory_iterator(updates_json_path().parent_path())) {
        if (entry.path().filename() == "tovik.log") continue;  // the failure is logged
        EXPECT_EQ(entry.path().filename(), "updates.json");    // no temporary file left behind
    }
}

TEST_F(StateFiles, TakeRelaunchDeletesTheFileWhateverItHolds) {
    std::filesystem::create_directories(data());
    EXPECT_FALSE(take_relaunch());
    put_relaunch(Relaunch{"0.2.1", "0.2.2", "N", false});
    // The note comes back once and its file is gone afterwards, so a later start can't act on the
    // same relaunch again.
    EXPECT_EQ(take_relaunch(), (Relaunch{"0.2.1", "0.2.2", "N", false}));
    EXPECT_FALSE(std::filesystem::exists(relaunch_path()));
    // The first text lacks `showWindow`, the second holds two objects. Both are unreadable, and
    // both must still be deleted, or every start would meet the same broken file.
    for (const char* text : {R"({"from":"a","to":"b","notes":""})", "{}{}"}) {
        write(relaunch_path(), text);
        EXPECT_FALSE(take_relaunch()) << text;
        EXPECT_FALSE(std::filesystem::exists(relaunch_path())) << text;
    }
}

// Three things must come together: a waiting update, its critical mark, and automatic installing
// switched off. The steps change one of them at a time.
TEST_F(StateFiles, CriticalUpdateWaitingOnlyWithAutoInstallOff) {
    EXPECT_FALSE(critical_update_waiting());
    save_ready(Ready{"0.2.2", true, ""});
    EXPECT_FALSE(critical_update_waiting());  // autoInstallUpdates is on by default
    settings::modify_config([](settings::Config& c) {
        c.autoInstallUpdates = false;
        return true;
    });
    EXPECT_TRUE(critical_update_waiting());
    // Same version with the mark taken away: a later feed can withdraw it, and the answer follows
    // at once.
    save_ready(Ready{"0.2.2", false, ""});
    EXPECT_FALSE(critical_update_waiting());
}

// The file's ending must fit the kind of installer each system's build asks the feed for.
TEST_F(StateFiles, PendingInstallerPath) {
#if defined(_WIN32)
    EXPECT_EQ(pending_installer_path(), data() / "Updates" / "pending.exe");
#else
    EXPECT_EQ(pending_installer_path(), data() / "Updates" / "pending.deb");
#endif
}

}  // namespace
}  // namespace tovik::updater
