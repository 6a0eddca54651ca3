/*
 * Fetches sway's window tree over a fresh Unix socket: connect, send one framed request, read a
 * 14-byte header, then as many bytes as the header announces, and hand that text to the tree
 * parser. Both reads share one deadline, and a failed step gives an empty result. The caret reader
 * uses the window found this way to place the inner reader's caret on the screen.
 */
#include "platform/linux/sway_ipc.h"
#include "platform/linux/window_caret.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

namespace tovik::platform::linux_desktop {

namespace {

constexpr auto kAnswerLimit = std::chrono::milliseconds(300);
constexpr std::uint32_t kMaxAnswerBytes = 64u << 20;

// Closes its descriptor on every return path. Copying is deleted because two owners would close
// the same number twice.
class Socket {
public:
    explicit Socket(int fd) : fd_(fd) {}
    ~Socket() {
        if (fd_ >= 0) ::close(fd_);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Reads exactly `size` bytes before the deadline.
bool read_exact(int fd, char* out, std::size_t size, std::chrono::steady_clock::time_point deadline) {
    while (size > 0) {
        // Worked out anew each round, so a slow trickle of bytes can't stretch the total: after
        // 200 ms of waiting, the next poll gets the remaining 100.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        const ssize_t n = ::read(fd, out, size);
        if (n < 0 && errno == EINTR) continue;
        // A read of 0 means the peer closed the connection before `size` bytes came, which counts
        // as failure.
        if (n <= 0) return false;
        out += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

std::optional<SwayWindow> sway_focused_window(const std::string& socket_path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must be shorter than sun_path, so that the zeroed struct still supplies the ending
    // zero byte.
    if (socket_path.empty() || socket_path.size() >= sizeof address.sun_path) return std::nullopt;
    std::memcpy(address.sun_path, socket_path.data(), socket_path.size());
    Socket sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (sock.get() < 0) return std::nullopt;
    if (::connect(sock.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return std::nullopt;
    const std::string frame = sway_ipc_frame(kSwayGetTree, "");
    if (::send(sock.get(), frame.data(), frame.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(frame.size()))
        return std::nullopt;
    const auto deadline = std::chrono::steady_clock::now() + kAnswerLimit;
    char header[14];
    if (!read_exact(sock.get(), header, sizeof header, deadline)) return std::nullopt;
    auto head = sway_ipc_header(std::string_view(header, sizeof header));
    // The length is checked before a buffer of that size is allocated.
    if (!head || head->type != kSwayGetTree || head->length > kMaxAnswerBytes) return std::nullopt;
    std::string tree(head->length, '\0');
    if (!read_exact(sock.get(), tree.data(), tree.size(), deadline)) return std::nullopt;
    return focused_sway_window(tree);
}

std::optional<FocusedControl> SwayCaretFocus::focused_control(int pid) {
    auto control = inner_->focused_control(pid);
    // Without a caret there is nothing to move, so sway isn't asked.
    if (!control || !control->caret_char) return control;
    return caret_on_screen(std::move(control), pid, sway_focused_window(socket_path_));
}

}  // namespace tovik::platform::linux_desktop
