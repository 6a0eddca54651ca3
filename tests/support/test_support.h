// Shared test fixture: a fresh data folder, fake platform, fixed clock and zone.
#pragma once

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/types.h>

#include <csignal>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/fake/fakes.h"

namespace tovik::test {

// A temporary folder removed at the end of the test.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// While it lives, no file this process writes may grow beyond `bytes` (the file-size limit, which binds
// root as well, unlike permissions): a write past it fails with "File too large" (SIGXFSZ is ignored
// meanwhile). Both are restored at the end.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    struct rlimit old_limit_ {};
    struct sigaction old_action_ {};
};

// Forks `count` processes; process p runs body(p) and exits 0 when it answers true. Answers their ids.
std::vector<pid_t> fork_workers(int count, const std::function<bool(int)>& body);
// Waits for each process and expects it to have exited 0.
void expect_workers_succeed(const std::vector<pid_t>& workers);

// How many threads of this process are named `name`, once that is `count` (a new thread names itself
// when it runs) or after ten seconds.
long threads_named(const std::string& name, long count);

// The one reset of the tests: the process as a fresh one has it (every thread registered with
// core/process_state.h stopped, every store's cached record forgotten, the clocks, zone, CA file, service
// addresses and model sources the real ones). test_main runs it before every test.
void reset_process();

// The program starts again in the middle of a test: its threads stop and its stores read their files anew
// on first use, while the test's set-ups (clocks, zone, CA file, addresses, model sources, fakes) stay.
void restart_program();

// Sets TOVIK_DATA_DIR to a fresh folder and installs the fake platform; at the end resets the process
// before the folder goes, so that no thread of the test runs on into it.
class DataDirTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::filesystem::path data() const { return dir_.path() / "data"; }
    std::string read(const std::filesystem::path& path) const;
    void write(const std::filesystem::path& path, std::string_view bytes) const;

    TempDir dir_;
    platform::fake::FakePlatform fakes_;
};

}  // namespace tovik::test
