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

    void watch() override;
    std::optional<FocusedControl> focused_control(int pid) override;
    std::optional<ScreenRect> window_caret() override { return std::nullopt; }

private:
    bool start_locked();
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
};

// The helper's loop: starts following the focus, then answers each question line read from `in_fd`
// with `reader` on `out_fd`; a line that isn't a question is skipped. Returns 0 at the end of the
// input, 1 when reading or writing fails.
int serve_focus_helper(FocusReader& reader, int in_fd, int out_fd);

}  // namespace tovik::platform::linux_desktop
