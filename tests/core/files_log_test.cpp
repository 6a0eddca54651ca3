#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "core/files.h"
#include "core/log.h"
#include "core/time.h"
#include "support/test_support.h"

namespace tovik::core {
namespace {

using test::DataDirTest;

class DataFolderTest : public DataDirTest {};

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
    fs::current_path(base);
    for (const auto& c : cases) {
        if (c.env) ::setenv("TOVIK_DATA_DIR", c.env->c_str(), 1);
        else ::unsetenv("TOVIK_DATA_DIR");
        fakes_.folders->app_data_path = c.app_data;
        const fs::path got = data_dir();
        EXPECT_EQ(got, c.expected) << c.name;
        EXPECT_TRUE(fs::is_directory(base / got)) << c.name;
    }
    fs::current_path(cwd);
}

TEST_F(DataFolderTest, RelativePathIsUnderCurrentFolder) {
    const auto cwd = fs::current_path();
    fs::current_path(dir_.path());
    ::setenv("TOVIK_DATA_DIR", "rel/data", 1);
    EXPECT_EQ(data_dir(), fs::path("rel/data"));
    EXPECT_TRUE(fs::is_directory(dir_.path() / "rel/data"));
    fs::current_path(cwd);
}

TEST_F(DataFolderTest, CreatedFolderIsPrivateAndRecreatedWhenDeleted) {
    const auto dir = data_dir();
    struct stat st {};
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    fs::remove_all(dir);
    log_line("zib: again");
    EXPECT_TRUE(fs::exists(dir / "tovik.log"));
}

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
    EXPECT_EQ(log.size(), 19 + 1 + std::string("zib: one\ntwo\n").size());
    EXPECT_TRUE(log.ends_with(" zib: one\ntwo\n"));
}

TEST_F(DataFolderTest, LogSafeReplacesLineBreaks) {
    EXPECT_EQ(log_safe("a\nb\r\nc"), "a b  c");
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
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(data_dir())) ++files;
    EXPECT_EQ(files, 1);

    auto failed = write_file(data_dir() / "missing-folder" / "x.json", "x");
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().find("(os error 2)"), std::string::npos) << failed.error();

    auto missing = read_file(data_dir() / "nope.json");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find("os error"), std::string::npos);
    EXPECT_FALSE(read_file(data_dir()));  // a folder is not a file
}

TEST_F(DataFolderTest, KeepBadCopy) {
    const fs::path path = data_dir() / "todos.json";
    keep_bad_copy(path);  // missing: nothing happens
    EXPECT_FALSE(fs::exists(data_dir() / "todos.json.bad"));
    write(path, "{broken");
    keep_bad_copy(path);
    EXPECT_EQ(read(data_dir() / "todos.json.bad"), "{broken");
}

}  // namespace
}  // namespace tovik::core
