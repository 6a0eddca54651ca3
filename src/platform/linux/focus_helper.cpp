/*
 * Answers focus questions through a second process, with one text line for each question and
 * answer. FocusHelperProcess is the asking side: it wakes an adopted helper or spawns the command,
 * sends a numbered question over a socket pair and reads lines until the matching number or the
 * deadline comes. serve_focus_helper is the loop on the other side, and fork_sleeping_helper makes
 * a child that waits for its first byte. A helper whose socket fails is ended and reaped at once,
 * and a later read starts the next one.
 */
#include "platform/linux/focus_helper.h"

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>
#include <string_view>

#include "platform/focus_line.h"
#include "platform/linux/launcher_xdg.h"

extern char** environ;

namespace tovik::platform::linux_desktop {

namespace {

// Counted from the last attempt, failed ones included: after a start at 0 s and a crash at 1 s,
// reads get none until 5 s.
constexpr auto kRestartPause = std::chrono::seconds(5);

// Repeats until everything is sent, as one call may take only part. MSG_NOSIGNAL turns a helper
// that is gone into a false result instead of a SIGPIPE that could end the program.
bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// The same loop with write(), as serve_focus_helper's output may be a descriptor that isn't a
// socket.
bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Takes the first whole line out of `buffer`, without its newline.
std::optional<std::string> take_line(std::string& buffer) {
    // From "a\nb" it returns "a" and leaves "b" for the next read to complete. A lone newline
    // gives an empty line, not none.
    auto end = buffer.find('\n');
    if (end == std::string::npos) return std::nullopt;
    std::string line = buffer.substr(0, end);
    buffer.erase(0, end + 1);
    return line;
}

// Reaps a helper that ended or was told to end.
void end_helper(int fd, pid_t pid) {
    if (fd >= 0) ::close(fd);
    // Must come before the kill: a pid of -1 would signal every process we may signal, and 0 our
    // own process group.
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    // Waits until the helper has really ended, so no zombie is left; a signal only restarts the
    // wait.
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

void FocusHelperProcess::adopt(pid_t pid, int fd) {
    std::lock_guard lock(mutex_);
    // The exchange hands back the pair held before: -1 and -1 at first, for which nothing is done,
    // or an earlier helper, which is ended.
    end_helper(std::exchange(waiting_fd_, fd), std::exchange(waiting_pid_, pid));
}

FocusHelperProcess::FocusHelperProcess(std::vector<std::string> command, std::chrono::milliseconds bound,
                                       std::chrono::milliseconds start_bound)
    : command_(std::move(command)), bound_(bound), start_bound_(start_bound) {}

FocusHelperProcess::~FocusHelperProcess() {
    std::lock_guard lock(mutex_);
    stop_locked();
    end_helper(std::exchange(waiting_fd_, -1), std::exchange(waiting_pid_, -1));
}

void FocusHelperProcess::watch() {
    std::lock_guard lock(mutex_);
    start_locked();
}

bool FocusHelperProcess::start_locked() {
    // An open socket is the mark of a running helper; stop_locked() sets it back to -1.
    if (fd_ >= 0) return true;
    const auto now = std::chrono::steady_clock::now();
    if (command_.empty() || (last_start_ && now - *last_start_ < kRestartPause)) return false;
    last_start_ = now;

    if (waiting_pid_ > 0) {
        // The adopted helper wakes at its first byte: a line that is no question.
        const int fd = std::exchange(waiting_fd_, -1);
        const pid_t pid = std::exchange(waiting_pid_, -1);
        // If the sleeping helper is gone, it is reaped and the command runs in this same call.
        if (send_all(fd, "\n")) return took_helper_locked(fd, pid);
        end_helper(fd, pid);
    }

    int sv[2];
    // Close-on-exec keeps our end out of the helper. If it held a copy, it would never see the end
    // of its input.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return false;
    std::vector<char*> args;
    for (const auto& a : command_) args.push_back(const_cast<char*>(a.c_str()));
    // posix_spawn needs a null pointer after the last argument. The strings belong to command_,
    // which outlives the call.
    args.push_back(nullptr);

    // The helper's standard input and output are its end of the socket (dup2 leaves them open across
    // exec).
    SpawnSetup setup;
    posix_spawn_file_actions_adddup2(&setup.actions, sv[1], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&setup.actions, sv[1], STDOUT_FILENO);
    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, args[0], &setup.actions, &setup.attr, args.data(), environ);
    ::close(sv[1]);
    // Our copy of the helper's end is closed by now, as keeping it would hide the helper's end
    // from recv().
    if (rc != 0) {
        ::close(sv[0]);
        return false;
    }
    return took_helper_locked(sv[0], pid);
}

bool FocusHelperProcess::took_helper_locked(int fd, pid_t pid) {
    fd_ = fd;
    pid_ = pid;
    // Half a line from the previous helper would otherwise be joined to the first answer of this
    // one.
    pending_.clear();
    answered_ = false;
    return true;
}

void FocusHelperProcess::stop_locked() {
    end_helper(std::exchange(fd_, -1), std::exchange(pid_, -1));
    pending_.clear();
}

std::optional<FocusedControl> FocusHelperProcess::focused_control(int pid) {
    // Held through the whole wait, so a second caller's question starts after this one is done.
    std::lock_guard lock(mutex_);
    if (!start_locked()) return std::nullopt;
    const std::uint64_t seq = ++seq_;
    if (!send_all(fd_, write_focus_question({seq, pid}) + "\n")) {
        stop_locked();
        return std::nullopt;
    }
    auto deadline = std::chrono::steady_clock::now() + bound_;
    // With the default bounds and a start at 0 s, a question at 0.1 s waits until 3 s instead of
    // 0.4 s; one at 4 s waits until 4.3 s.
    if (!answered_ && last_start_) deadline = std::max(deadline, *last_start_ + start_bound_);
    while (true) {
        while (auto line = take_line(pending_)) {
            auto answer = read_focus_answer(*line);
            // Even a late answer shows that the helper is up, so later questions use the short
            // bound.
            if (answer) answered_ = true;
            if (answer && answer->seq == seq) return answer->control;
            // A late answer to an earlier question, or a line that isn't an answer: dropped.
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Also keeps a negative time from poll(), which would take it as no limit.
        if (left.count() <= 0) return std::nullopt;
        pollfd p{fd_, POLLIN, 0};
        int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) return std::nullopt;
        char buf[4096];
        ssize_t n = ready < 0 ? -1 : ::recv(fd_, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        // Zero bytes mean the other end was closed; poll() reports that as ready too.
        if (n <= 0) {
            // The helper ended: the next read starts it again.
            stop_locked();
            return std::nullopt;
        }
        pending_.append(buf, static_cast<std::size_t>(n));
    }
}

ForkedHelper fork_sleeping_helper() {
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return {};
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(sv[0]);
        ::close(sv[1]);
        return {};
    }
    if (pid > 0) {
        ::close(sv[1]);
        return {pid, sv[0]};
    }
    ::close(sv[0]);
    // Told apart from the program in the process list.
    ::prctl(PR_SET_NAME, "tovik-focus", 0, 0, 0);
    if (::dup2(sv[1], STDIN_FILENO) < 0 || ::dup2(sv[1], STDOUT_FILENO) < 0) ::_exit(1);
    // When the socket already is descriptor 0 or 1, closing it would take away the standard input
    // or output just set up.
    if (sv[1] > STDOUT_FILENO) ::close(sv[1]);
    char first = 0;
    ssize_t n = 0;
    do {
        n = ::read(STDIN_FILENO, &first, 1);
    } while (n < 0 && errno == EINTR);
    // _exit skips the exit handlers and buffers copied from the parent, which aren't the child's
    // to run or flush.
    if (n <= 0) ::_exit(0);
    return {0, -1};
}

int serve_focus_helper(FocusReader& reader, int in_fd, int out_fd) {
    reader.watch();
    // One read may bring half a line or several, so the rest is kept between reads.
    std::string pending;
    char buf[4096];
    while (true) {
        ssize_t n = ::read(in_fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return 1;
        if (n == 0) return 0;
        pending.append(buf, static_cast<std::size_t>(n));
        while (auto line = take_line(pending)) {
            auto question = read_focus_question(*line);
            if (!question) continue;
            // The number goes back with the answer even when no control was found, so the asker
            // gets its none without waiting for the deadline.
            FocusAnswer answer{question->seq, reader.focused_control(question->pid)};
            if (!write_all(out_fd, write_focus_answer(answer) + "\n")) return 1;
        }
    }
}

}  // namespace tovik::platform::linux_desktop
