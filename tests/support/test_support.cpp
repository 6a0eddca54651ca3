/*
 * Helpers that tests share for forked children, a file-size cap, temporary folders and thread
 * counts, and the fixture that gives a test its own data folder and a fake platform. The cap and
 * the folder are undone by their destructors. The fixture's folder is a member, so it outlives
 * TearDown and goes with the fixture object.
 */
#include "support/test_support.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "core/process_state.h"
#include "dictation/ctc.h"

namespace tovik::test {

std::vector<pid_t> fork_workers(int count, const std::function<bool(int)>& body) {
    std::vector<pid_t> workers;
    for (int p = 0; p < count; ++p) {
        pid_t pid = ::fork();
        EXPECT_GE(pid, 0);
        if (pid < 0) break;
        // _exit skips the exit handlers and stream flushes inherited from the parent. A failed
        // EXPECT inside body stays in the child: only the exit code reaches the parent.
        if (pid == 0) ::_exit(body(p) ? 0 : 1);
        workers.push_back(pid);
    }
    return workers;
}

void expect_workers_succeed(const std::vector<pid_t>& workers) {
    for (pid_t pid : workers) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
}

FileSizeLimit::FileSizeLimit(rlim_t bytes) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGXFSZ, &ignore, &old_action_);
    ::getrlimit(RLIMIT_FSIZE, &old_limit_);
    struct rlimit limit = old_limit_;
    // Only the soft limit drops, since an unprivileged process could not raise the hard one again.
    // SIGXFSZ is ignored by now; its default action would end the process.
    limit.rlim_cur = bytes;
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
}

// The limit goes first, so that no write meets it with the old signal action back in force.
FileSizeLimit::~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_limit_);
    ::sigaction(SIGXFSZ, &old_action_, nullptr);
}

TempDir::TempDir() {
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() / ("tovik-test-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
    std::error_code ec;
    // Without rights on the folder itself, remove_all could not empty it. The error code keeps the
    // destructor from throwing.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
}

void DataDirTest::SetUp() {
    ::setenv("TOVIK_DATA_DIR", data().c_str(), 1);
    fakes_.folders->app_data_path = dir_.path() / "appdata";
    fakes_.install();
    // No test reaches the model host: the CTC model's download fails at once unless a test serves it.
    dictation::set_ctc_model_source_for_tests(
        core::DownloadSpec{"http://127.0.0.1:9/none.tar.bz2", std::string(64, '0'), 1},
        core::DownloadHooks{[](std::chrono::seconds) {}, {}});
}

void DataDirTest::TearDown() {
    // Threads stop while TOVIK_DATA_DIR still names the test's folder.
    reset_process();
    ::unsetenv("TOVIK_DATA_DIR");
}

void reset_process() { core::put_back_process_state(core::ProcessState::SetUps); }

void restart_program() { core::put_back_process_state(core::ProcessState::Stores); }

std::string DataDirTest::read(const std::filesystem::path& path) const {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void DataDirTest::write(const std::filesystem::path& path, std::string_view bytes) const {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

long threads_named(const std::string& name, long count) {
    long seen = -1;
    // Starting from -1, the first round runs even for a count of 0, and without a wait. On a
    // timeout the last number seen is the answer. Linux keeps 15 characters of a thread's name, so
    // a longer one never matches.
    for (int i = 0; i < 1000 && seen != count; ++i) {
        if (seen >= 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        seen = 0;
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
            std::ifstream in(task.path() / "comm");
            std::string comm;
            std::getline(in, comm);
            seen += comm == name;
        }
    }
    return seen;
}

}  // namespace tovik::test
