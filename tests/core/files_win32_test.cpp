// core's files and log on Windows (file_io_win32.cpp), under Wine: atomic replacement, store reads,
// copies kept aside, the lock held against other handles, the log's appended lines, start-up tidying.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/files.h"
#include "core/log.h"
#include "core/time.h"
#include "support/store_file_cases.h"

namespace tovik::core {
namespace {

class FilesWin32Test : public testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("tovik-files-" + std::to_string(GetCurrentProcessId()) + "-" +
                                            testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        _putenv_s("TOVIK_DATA_DIR", dir_.string().c_str());
    }
    void TearDown() override {
        _putenv_s("TOVIK_DATA_DIR", "");
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    static std::string read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    static void write(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    fs::path dir_;
};

// A data folder under a name no single-byte code page holds (a user named José or 数据): the variable is
// read wide, and the path and its UTF-8 text agree both ways.
TEST_F(FilesWin32Test, DataFolderUnderAnyName) {
    const fs::path named = dir_ / L"Jos\u00e9 \u6570\u636e";
    ASSERT_TRUE(SetEnvironmentVariableW(L"TOVIK_DATA_DIR", named.c_str()));
    EXPECT_EQ(data_dir(), named);
    EXPECT_TRUE(fs::is_directory(named));
    ASSERT_TRUE(write_file(data_dir() / "store.json", "one"));
    EXPECT_EQ(utf8_of_path(fs::path(L"C:\\users\\Jos\u00e9\\\u6570\u636e")),
              "C:\\users\\Jos\xC3\xA9\\\xE6\x95\xB0\xE6\x8D\xAE");
    EXPECT_EQ(path_of_utf8(utf8_of_path(named)), named);
    std::FILE* file = open_stream(path_of_utf8(utf8_of_path(named / "store.json")), "rb");
    ASSERT_NE(file, nullptr);
    char bytes[8] = {};
    EXPECT_EQ(std::fread(bytes, 1, sizeof bytes, file), 3u);
    std::fclose(file);
    EXPECT_STREQ(bytes, "one");
}

TEST_F(FilesWin32Test, DataFolderIsMadeAndWriteFileReplacesWholeFiles) {
    EXPECT_EQ(data_dir(), dir_);
    EXPECT_TRUE(fs::is_directory(dir_));
    const fs::path path = data_dir() / "store.json";
    ASSERT_TRUE(write_file(path, "one"));
    const FileStamp first = file_stamp(path);
    ASSERT_TRUE(first.exists);
    EXPECT_EQ(first.size, 3);
    ASSERT_TRUE(write_file(path, std::string("two\0\r\n", 6)));
    EXPECT_EQ(read(path), std::string("two\0\r\n", 6));  // bytes unchanged: no text-mode translation
    const FileStamp second = file_stamp(path);
    EXPECT_NE(second, first);
    EXPECT_NE(second.inode, first.inode);                        // a new file, not the old one rewritten
    EXPECT_EQ(names(), std::vector<std::string>{"store.json"});  // no temporary file left
    EXPECT_FALSE(file_stamp(data_dir() / "missing.json").exists);
}

TEST_F(FilesWin32Test, ErrorsAreTheSystemsWithTheirCodes) {
    auto failed = write_file(data_dir() / "missing-folder" / "x.json", "x");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "No such file or directory (os error 2)");
    auto missing = read_file(data_dir() / "nope.json", 100);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
    EXPECT_FALSE(read_file(data_dir(), 100));  // a folder is not a file
    write(data_dir() / "a.json", "abc");
    EXPECT_EQ(read_file(data_dir() / "a.json", 100).value_or(""), "abc");
}

TEST_F(FilesWin32Test, ReadStoreFileTellsMissingTooLargeAndUnreadable) { test::expect_store_file_states(data_dir()); }

TEST_F(FilesWin32Test, KeepBadCopyNeverReplacesAnOlderCopyOrATakenName) {
    const fs::path path = data_dir() / "todos.json";
    EXPECT_TRUE(keep_bad_copy(path));                       // missing: nothing happens
    fs::create_directories(data_dir() / "todos.json.bad");  // taken by something that is not a copy
    for (int i = 1; i <= 2; ++i) {
        write(path, "{broken " + std::to_string(i));
        ASSERT_TRUE(keep_bad_copy(path));
    }
    EXPECT_EQ(read(data_dir() / "todos.json.bad.1"), "{broken 1");
    EXPECT_EQ(read(data_dir() / "todos.json.bad.2"), "{broken 2");
    EXPECT_EQ(names(),
              (std::vector<std::string>{"todos.json", "todos.json.bad", "todos.json.bad.1", "todos.json.bad.2"}));
}

// The lock is the system's: another handle on the lock file (as another process would hold) can't take
// it while the store is locked, and can once it is released.
TEST_F(FilesWin32Test, StoreLockIsHeldAgainstOtherHandlesUntilReleased) {
    const fs::path store = data_dir() / "counter.txt";
    const auto other_can_lock = [&] {
        fs::path lock_path = store;
        lock_path += ".lock";
        HANDLE h =
            CreateFileW(lock_path.c_str(), GENERIC_READ | GENERIC_WRITE,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE) return false;
        OVERLAPPED at{};
        const bool locked =
            LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &at);
        if (locked) UnlockFileEx(h, 0, MAXDWORD, MAXDWORD, &at);
        CloseHandle(h);
        return locked;
    };
    {
        auto lock = lock_store(store);
        ASSERT_TRUE(lock) << lock.error();
        auto again = lock_store(store);  // re-entrant on this thread
        ASSERT_TRUE(again);
        EXPECT_FALSE(other_can_lock());
    }
    EXPECT_TRUE(other_can_lock());
}

TEST_F(FilesWin32Test, LogLinesAreAppendedWithTheLocalTime) {
    set_clock_for_tests([] { return SystemTime(std::chrono::seconds(1767225600)); });  // 2026-01-01 00:00 UTC
    set_time_zone_for_tests("Europe/Berlin");
    testing::internal::CaptureStderr();
    log_line("first");
    log_line("second");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "first\nsecond\n");
    set_clock_for_tests(nullptr);
    set_time_zone_for_tests("");
    EXPECT_EQ(read(data_dir() / "tovik.log"), "2026-01-01 01:00:00 first\n2026-01-01 01:00:00 second\n");
}

TEST_F(FilesWin32Test, TidyRemovesLeftoverTemporaryFilesOnly) {
    data_dir();
    write(dir_ / "store.json.0123456789abcdef.tmp", "half");
    write(dir_ / "store.json", "{}");
    write(dir_ / "notes.tmp", "mine");
    tidy_data_folder(dir_);
    EXPECT_EQ(names(), (std::vector<std::string>{"notes.tmp", "store.json"}));
}

}  // namespace
}  // namespace tovik::core
