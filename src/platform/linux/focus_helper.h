// The focused control read by a helper process. A process that shows GTK windows carries GTK's own
// accessibility bridge, which shares the process's one AT-SPI connection with any AT-SPI client in
// it: the bridge's requests would then be dispatched on the client's thread, into GTK from the wrong
// thread. The helper runs the AT-SPI reader in a process of its own and answers over a socket.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/focus.h"

namespace tovik::platform::linux_desktop {

// Thread-safe; questions are served one at a time. The helper (`command`, an argv whose program
// runs serve_focus_helper on its standard input and output) starts at watch() or the first read, and
// again at a read after it ended (at most once every 5 s). A read waits at most `bound` for its
// answer and then gets none; a late answer is dropped. Until the helper answered once, a read waits
// for it until `start_bound` after its start if that is later: a program that loads as much as
// ours takes a few seconds to start on a loaded machine. The helper ends with this object.
class FocusHelperProcess : public FocusReader {
public:
    explicit FocusHelperProcess(std::vector<std::string> command,
                                std::chrono::milliseconds bound = std::chrono::milliseconds(300),
                                std::chrono::milliseconds start_bound = std::chrono::seconds(3));
    ~FocusHelperProcess() override;
    FocusHelperProcess(const FocusHelperProcess&) = delete;
    FocusHelperProcess& operator=(const FocusHelperProcess&) = delete;

    // Takes a helper that already runs and sleeps (fork_sleeping_helper's: child `pid` of this process,
    // its socket's other end `fd`): the first start wakes it instead of running the command; starts
    // after it ended run the command. Once, before any other call.
    void adopt(pid_t pid, int fd);

    void watch() override;
    std::optional<FocusedControl> focused_control(int pid) override;
    std::optional<ScreenRect> window_caret() override { return std::nullopt; }

private:
    bool start_locked();
    // The running helper from now on (its socket and process), which hasn't answered yet.
    bool took_helper_locked(int fd, pid_t pid);
    void stop_locked();

    const std::vector<std::string> command_;
    const std::chrono::milliseconds bound_;
    const std::chrono::milliseconds start_bound_;
    std::mutex mutex_;
    int fd_ = -1;
    pid_t pid_ = -1;
    std::uint64_t seq_ = 0;
    std::string pending_;    // bytes read after the last whole line
    bool answered_ = false;  // the running helper answered a question
    std::optional<std::chrono::steady_clock::time_point> last_start_;
    int waiting_fd_ = -1;  // the adopted helper that waits for its first start
    pid_t waiting_pid_ = -1;
};

// A helper made before it is needed: the program forks itself from its pre-initialiser, when nothing
// of its libraries has run yet, so the helper shares every page they loaded and relocated instead of
// loading them again (some 20 MB). Only system calls: safe before any initialiser. In the program,
// {child, this end of the socket} to adopt; {-1, -1} when the fork failed. The helper sleeps until the
// first byte on the socket, which is no question, and returns {0, -1} with the socket as its standard
// input and output, to run its initialisers and serve; it ends at once when the input ends first (the
// program ended before it needed the helper).
struct ForkedHelper {
    pid_t pid = -1;
    int fd = -1;
};
ForkedHelper fork_sleeping_helper();

// The helper's loop: starts following the focus, then answers each question line read from `in_fd`
// with `reader` on `out_fd`; a line that isn't a question is skipped. Returns 0 at the end of the
// input, 1 when reading or writing fails.
int serve_focus_helper(FocusReader& reader, int in_fd, int out_fd);

}  // namespace tovik::platform::linux_desktop
