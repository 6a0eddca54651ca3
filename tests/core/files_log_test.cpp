/*
 * Checks where the data folder is placed, what the log writes, and how store files are written,
 * read, locked and kept aside, using real files in a temporary folder. Most tests take their
 * folder from data_dir(), which creates it, and then look at the bytes, names and access rights
 * left on disk. Failures are provoked with real obstacles, such as a folder or a FIFO in a file's
 * place or a limit on file size, and the error texts are compared. The environment, the current
 * folder, the clock and the time zone belong to the whole process, so tests that change them
 * affect whatever runs next.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/wait.h>

#include <cstdlib>
#include <thread>
#include <vector>

#include "core/files.h"
#include "core/log.h"
#include "core/time.h"
#include "support/store_file_cases.h"
#include "support/test_support.h"

namespace tovik::core {
namespace {

using test::DataDirTest;

class DataFolderTest : public DataDirTest {};

// TOVIK_DATA_DIR is used as it stands, while the app data folder gets "Tovik" added. An empty
// variable counts as unset, and with neither the current folder is the base.
TEST_F(DataFolderTest, EnvironmentTable) {
    const auto base = dir_.path();
    struct Case {
        const char* name;
        std::optional<std::string> env;  // none: unset
        std::optional<fs::path> app_data;
        fs::path expected;
    } cases[] = {
        {"set", (base / "a/b/c").string(), base / "appdata", base / "a/b/c"},
        {"empty means unset", std::string(), base / "appdata", base / "appdata/Tovik"},
        {"unset", std::nullopt, base / "appdata", base / "appdata/Tovik"},
        {"no app data folder", std::nullopt, std::nullopt, fs::path(".") / "Tovik"},
    };
    const auto cwd = fs::current_path();
    // The last row gives a relative path, so the current folder is moved to keep what it creates
    // inside the temporary one.
    fs::current_path(base);
    for (const auto& c : cases) {
        if (c.env)
            ::setenv("TOVIK_DATA_DIR", c.env->c_str(), 1);
        else
            ::unsetenv("TOVIK_DATA_DIR");
        fakes_.folders->app_data_path = c.app_data;
        const fs::path got = data_dir();
        EXPECT_EQ(got, c.expected) << c.name;
        // Joining with an absolute path gives that path itself, so base / got is right for both
        // absolute and relative results.
        EXPECT_TRUE(fs::is_directory(base / got)) << c.name;
        // The same folder for parts made before the platform is installed, from the folder they're given.
        fs::remove_all(base / got);
        EXPECT_EQ(data_dir_in(c.app_data), c.expected) << c.name;
        EXPECT_TRUE(fs::is_directory(base / got)) << c.name;
    }
    fs::current_path(cwd);
}

TEST_F(DataFolderTest, RelativePathIsUnderCurrentFolder) {
    const auto cwd = fs::current_path();
    fs::current_path(dir_.path());
    ::setenv("TOVIK_DATA_DIR", "rel/data", 1);
    // The path comes back relative as given, so it stops pointing to this folder once the current
    // folder changes.
    EXPECT_EQ(data_dir(), fs::path("rel/data"));
    EXPECT_TRUE(fs::is_directory(dir_.path() / "rel/data"));
    fs::current_path(cwd);
}

TEST_F(DataFolderTest, CreatedFolderIsPrivateAndRecreatedWhenDeleted) {
    const auto dir = data_dir();
    struct stat st {};
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    // The mask drops the file type bits, leaving the access rights: everything for the owner,
    // nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    fs::remove_all(dir);
    // No call to data_dir() stands between the removal and this line, so logging itself has to
    // bring the folder back.
    log_line("zib: again");
    EXPECT_TRUE(fs::exists(dir / "tovik.log"));
}

// Berlin is one hour ahead of UTC in January and two in July, so 08:05:02 becomes 09:05:02 and
// 11:15 becomes 13:15. Comparing the whole file at the end also shows that the second line was
// appended.
TEST_F(DataFolderTest, LogLineFormatWithFixedClockAndZone) {
    set_time_zone_for_tests("Europe/Berlin");
    struct Case {
        const char* utc;
        const char* local;
    } cases[] = {
        {"2026-01-15T08:05:02Z", "2026-01-15 09:05:02"},
        {"2026-07-15T11:15:00Z", "2026-07-15 13:15:00"},  // summer time
    };
    std::string expected;
    for (const auto& c : cases) {
        auto t = parse_rfc3339(c.utc);
        ASSERT_TRUE(t) << t.error();
        // The clock outlives this round of the loop, so it holds its own copy of t.
        set_clock_for_tests([t] { return *t; });
        log_line("zib: nothing recognised");
        expected += std::string(c.local) + " zib: nothing recognised\n";
    }
    EXPECT_EQ(read(data() / "tovik.log"), expected);
}

TEST_F(DataFolderTest, MessageIsWrittenUnchangedAndStderrGetsMessageOnly) {
    testing::internal::CaptureStderr();
    log_line("zib: one\ntwo");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "zib: one\ntwo\n");
    const std::string log = read(data() / "tovik.log");
    // 19 characters of date and time, one space, then the message with its newline: 19 + 1 + 13 =
    // 33.
    EXPECT_EQ(log.size(), 19 + 1 + std::string("zib: one\ntwo\n").size());
    EXPECT_TRUE(log.ends_with(" zib: one\ntwo\n"));
}

TEST_F(DataFolderTest, LogSafeEscapesEveryControlCharacter) {
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"a\nb\r\nc", "a\\x0ab\\x0d\\x0ac"},
        {std::string("nul\0cut", 7), "nul\\x00cut"},
        {"esc\x1b[31mred\x7f", "esc\\x1b[31mred\\x7f"},
        {"c1 \xc2\x85 next \xc2\x9b csi", "c1 \\u0085 next \\u009b csi"},
        {"raw \x85 byte \xff", "raw \\x85 byte \\xff"},
        {"kept: \xc2\xa0 \xc3\xa9 \xe2\x80\xaf \xf0\x9f\x98\x80 \\ tab-free",
         "kept: \xc2\xa0 \xc3\xa9 \xe2\x80\xaf \xf0\x9f\x98\x80 \\ tab-free"},
        {"line \xe2\x80\xa8 paragraph \xe2\x80\xa9 end", "line \\u2028 paragraph \\u2029 end"},
        {"cut \xe2\x80", "cut \\xe2\\x80"},
    };
    for (const auto& c : cases) EXPECT_EQ(log_safe(c.in), c.out) << c.in;
}

TEST_F(DataFolderTest, UnwritableLogIsIgnored) {
    fs::create_directories(data() / "tovik.log");  // a folder where the file should be
    testing::internal::CaptureStderr();
    log_line("zib: still fine");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "zib: still fine\n");
}

TEST_F(DataFolderTest, WriteFileIsAtomicAndReportsErrors) {
    const fs::path path = data_dir() / "store.json";
    ASSERT_TRUE(write_file(path, "one"));
    ASSERT_TRUE(write_file(path, "two"));
    EXPECT_EQ(read(path), "two");
    // No temporary files are left behind.
    int files = 0;
    // Counts every entry in the folder, so a temporary file left by either write would make it 2.
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(data_dir())) ++files;
    EXPECT_EQ(files, 1);

    // write_file doesn't create missing parent folders; the system's code 2 (no such file or
    // directory) reaches the caller in the text.
    auto failed = write_file(data_dir() / "missing-folder" / "x.json", "x");
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().find("(os error 2)"), std::string::npos) << failed.error();

    auto missing = read_file(data_dir() / "nope.json", 100);
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find("os error"), std::string::npos);
    EXPECT_FALSE(read_file(data_dir(), 100));  // a folder is not a file
}

// The first copy takes ".bad" and later ones add .1, .2 and so on, so the oldest copy keeps the
// plain name.
TEST_F(DataFolderTest, KeepBadCopyNeverReplacesAnOlderCopy) {
    const fs::path path = data_dir() / "todos.json";
    EXPECT_TRUE(keep_bad_copy(path));  // missing: nothing happens
    EXPECT_FALSE(fs::exists(data_dir() / "todos.json.bad"));
    const char* copies[] = {"todos.json.bad", "todos.json.bad.1", "todos.json.bad.2"};
    for (int i = 0; i < 3; ++i) {
        write(path, "{broken " + std::to_string(i));
        ASSERT_TRUE(keep_bad_copy(path));
    }
    for (int i = 0; i < 3; ++i) EXPECT_EQ(read(data_dir() / copies[i]), "{broken " + std::to_string(i)) << copies[i];
}

TEST_F(DataFolderTest, KeepBadCopyFailsWhenNoCopyCanBeWritten) {
    const fs::path path = data_dir() / "todos.json";
    write(path, "{broken");
    // Declared outside the block so that the result outlives the size limit, which must be lifted
    // before the checks go on.
    std::expected<void, std::string> kept;
    {
        test::FileSizeLimit limit(4);  // the copy can't be written whole, whoever runs the test
        kept = keep_bad_copy(path);
    }
    ASSERT_FALSE(kept);
    EXPECT_EQ(kept.error(), "couldn't keep a copy of todos.json (File too large (os error 27))");
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(data_dir())) names.push_back(entry.path().filename().string());
    // The original stays in place: keep_bad_copy copies, it doesn't move, and a failed copy cleans
    // up after itself.
    EXPECT_EQ(names, std::vector<std::string>{"todos.json"});  // no copy and no temporary file left
}

TEST_F(DataFolderTest, KeepBadCopySkipsTakenNamesAndFailsWhenAllAreTaken) {
    const fs::path path = data_dir() / "todos.json";
    write(path, "{broken");
    fs::create_directories(data_dir() / "todos.json.bad");  // taken by something that is not a copy
    ASSERT_TRUE(keep_bad_copy(path));
    EXPECT_EQ(read(data_dir() / "todos.json.bad.1"), "{broken");
    // With the folder at .bad and the first copy at .bad.1, filling .2 to .999 uses up all 1000
    // names, so the next call fails with "File exists" instead of replacing one.
    for (int n = 2; n < 1000; ++n) write(data_dir() / ("todos.json.bad." + std::to_string(n)), "older");
    auto kept = keep_bad_copy(path);
    ASSERT_FALSE(kept);
    EXPECT_EQ(kept.error(), "couldn't keep a copy of todos.json (File exists (os error 17))");
    EXPECT_EQ(read(data_dir() / "todos.json.bad.999"), "older");
}

// The expectations sit in a shared helper that the Windows tests call too, so both platforms must
// tell these states apart alike.
TEST_F(DataFolderTest, ReadStoreFileTellsMissingTooLargeAndUnreadable) { test::expect_store_file_states(data_dir()); }

// A FIFO or a device in a store's place is never copied aside (a link to /dev/zero would fill the disk)
// and never waited on; the log neither waits on a FIFO nor writes into a device.
TEST_F(DataFolderTest, SpecialFilesAreNeitherCopiedNorWaitedOn) {
    const fs::path path = data_dir() / "todos.json";
    test::with_special_files(path, [&](const char* kind) {
        std::expected<void, std::string> kept;
        {
            test::FileSizeLimit limit(1 << 20);  // should a copy be made after all, it stops here
            kept = keep_bad_copy(path);
        }
        ASSERT_FALSE(kept) << kind;
        EXPECT_EQ(kept.error(), "couldn't keep a copy of todos.json (" + test::kNotRegularFileText + ")") << kind;
        EXPECT_FALSE(fs::exists(data_dir() / "todos.json.bad")) << kind;
    });
    // The message still reaches stderr when the log's place is taken by something that can't be
    // written as a log.
    test::with_special_files(data_dir() / "tovik.log", [&](const char* kind) {
        testing::internal::CaptureStderr();
        log_line("zib: still fine");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "zib: still fine\n") << kind;
    });
    // A regular file in the same place is copied aside as ever.
    write(path, "{broken");
    ASSERT_TRUE(keep_bad_copy(path));
    EXPECT_EQ(read(data_dir() / "todos.json.bad"), "{broken");
}

// Read-change-write of a counter from several processes at once: with the lock no increment is lost.
TEST_F(DataFolderTest, StoreLockSerialisesProcessesAndThreads) {
    const fs::path counter = data_dir() / "counter.txt";
    write(counter, "0");
    constexpr int kProcesses = 4, kRounds = 150;
    // One locked round: read, add one, replace the file. It returns false instead of using EXPECT,
    // because a failure recorded in a forked child would not reach the parent's test result.
    const auto bump = [&] {
        auto lock = lock_store(counter);
        if (!lock) return false;
        // Taken while the first lock is still held; without re-entry on the same thread this line
        // would wait for itself.
        auto again = lock_store(counter);  // re-entrant on one thread
        if (!again) return false;
        auto text = read_file(counter, 100);
        if (!text) return false;
        // The write finishes before the two locks are released, since locals are destroyed only
        // after the return value is computed.
        return write_file(counter, std::to_string(std::stoi(*text) + 1)).has_value();
    };
    // The processes are forked before any threads start here, because a fork copies only the
    // calling thread and could leave a lock held by another one locked forever in the child.
    const auto children = test::fork_workers(kProcesses, [&](int) {
        for (int i = 0; i < kRounds; ++i)
            if (!bump()) return false;
        return true;
    });
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) EXPECT_TRUE(bump());
        });
    for (auto& t : threads) t.join();
    test::expect_workers_succeed(children);
    // Four processes and two threads with 150 rounds each give 900; a lost update would leave
    // less.
    EXPECT_EQ(read(counter), std::to_string((kProcesses + 2) * kRounds));
    // The lock lives in its own file beside the store and stays there after release.
    EXPECT_TRUE(fs::exists(data_dir() / "counter.txt.lock"));
}

// Only names with the 16 hex digits before ".tmp" count as leftovers, so notes.tmp survives. The
// folder goes from 0755 back to 0700 and the log from 0644 to 0600.
TEST_F(DataFolderTest, TidyRemovesLeftoverTemporaryFilesAndSharedRights) {
    const fs::path dir = data_dir();
    ::chmod(dir.c_str(), 0755);
    write(dir / "tovik.log", "old\n");
    ::chmod((dir / "tovik.log").c_str(), 0644);
    write(dir / "config.json.0123456789abcdef.tmp", "half");
    write(dir / "notes.tmp", "a user's own file");
    write(dir / "config.json", "{}");
    tidy_data_folder(dir);
    const auto mode = [](const fs::path& p) {
        struct stat st {};
        ::stat(p.c_str(), &st);
        return st.st_mode & 0777;
    };
    EXPECT_EQ(mode(dir), 0700u);
    EXPECT_EQ(mode(dir / "tovik.log"), 0600u);
    EXPECT_FALSE(fs::exists(dir / "config.json.0123456789abcdef.tmp"));
    EXPECT_TRUE(fs::exists(dir / "notes.tmp"));
    EXPECT_EQ(read(dir / "config.json"), "{}");
}

}  // namespace
}  // namespace tovik::core
