/*
 * Decides which process is the running instance by an exclusive lock on a file, and carries later
 * starts' arguments to it over a Unix socket. The lock comes first: its holder replaces the socket
 * file, listens and serves each peer on a thread, while a process that finds the lock taken
 * connects as a client. Both sides check that the other belongs to the same user before a message
 * passes. The kernel drops the locks when the process ends, however it ends, so a leftover lock
 * file blocks nobody.
 */
#include "shell/single_instance_linux.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>

#include "core/files.h"
#include "core/log.h"
#include "core/tasks.h"
#include "shell/instance_message.h"

namespace tovik::shell {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Covers all attempts of one hand-over together, not each one.
constexpr auto kHandOverWait = 10s;
// A peer of the running instance has this long in all to send its message.
constexpr auto kPeerTimeLimit = 2s;
// Peers served at once; more are turned away until one is done.
constexpr int kMaxPeers = 16;

// Closes the descriptor when it goes out of scope.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    // The source is left with -1, so the descriptor is closed by one owner only.
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    // Gives the descriptor up without closing it; the caller must close it or mean it to stay open
    // until the process ends.
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

// Reads errno itself, so it must come straight after the failed call, before another one
// overwrites the cause.
std::string failed(std::string_view what) { return std::string(what) + ": " + core::os_error_text(errno); }

// Makes the folder or accepts one already there, then checks in both cases what is really at the
// path. It must be a directory of this user with no rights for group or others: mode 0700 passes,
// while 0755 & 077 leaves 055 and is refused.
std::expected<void, std::string> ensure_private_folder(const fs::path& folder) {
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return std::unexpected(failed("couldn't make " + folder.string()));
    struct stat info {};
    // lstat doesn't follow a symbolic link, so a link in the folder's place fails the directory
    // test below.
    if (::lstat(folder.c_str(), &info) != 0) return std::unexpected(failed("couldn't check " + folder.string()));
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid() || (info.st_mode & 077) != 0) {
        return std::unexpected(folder.string() + " is not a private folder of this user");
    }
    return {};
}

// send may take only part of the bytes, so the rest is sent in further rounds. MSG_NOSIGNAL turns
// a peer that has gone away into an error; without it SIGPIPE would by default end the process.
bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool read_exact(int fd, char* out, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::recv(fd, out, size, 0);
        if (n < 0 && errno == EINTR) continue;
        // Zero means the peer closed before all bytes came. The sender sees this when it is turned
        // away.
        if (n <= 0) return false;
        out += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// These limits hold for each single call, not for a whole exchange. A limit of zero would mean
// waiting without end, so callers pass at least one second.
void set_timeouts(int fd, std::chrono::seconds limit) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(limit.count());
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// The user id comes from the kernel's record of the connection, not from anything the peer sends.
// If it can't be read, the peer counts as a stranger.
bool peer_is_this_user(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return false;
    return cred.uid == ::getuid();
}

std::expected<sockaddr_un, std::string> socket_address(const fs::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    // One byte is kept for the closing zero: with Linux's 108-byte sun_path, a path of 107 bytes
    // fits and one of 108 is refused instead of being cut short.
    if (text.size() >= sizeof address.sun_path) return std::unexpected("socket path too long: " + text);
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

// Reads exactly `size` bytes unless `deadline` passes first.
bool read_exact_by(int fd, char* out, std::size_t size, std::chrono::steady_clock::time_point deadline) {
    while (size > 0) {
        // Worked out anew each round, so a peer that sends one byte at a time doesn't gain time.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd ready{fd, POLLIN, 0};
        // The cast above drops fractions, so 1.7 ms left would wait only 1 ms; one more makes it 2
        // and avoids waking just before the deadline.
        const int polled = ::poll(&ready, 1, static_cast<int>(left.count()) + 1);
        if (polled < 0 && errno == EINTR) continue;
        if (polled <= 0) return false;
        // Doesn't block even if the data poll reported is gone by now; the loop then goes back to
        // poll, which keeps to the deadline.
        const ssize_t n = ::recv(fd, out, size, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (n <= 0) return false;
        out += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// One connection to the running instance: checks the peer, reads one message within kPeerTimeLimit in
// all, answers one byte.
void serve_connection(Fd connection, const std::function<void(std::vector<std::string>)>& on_message) {
    // Each early return closes the connection without an answer, which the sender takes as not
    // delivered.
    if (!peer_is_this_user(connection.get())) return;
    set_timeouts(connection.get(), kPeerTimeLimit);
    // Header and body share this deadline: a header that takes 1.5 s leaves 0.5 s for the body.
    const auto deadline = std::chrono::steady_clock::now() + kPeerTimeLimit;
    char header[kFrameHeaderBytes];
    if (!read_exact_by(connection.get(), header, sizeof header, deadline)) return;
    auto length = frame_body_length({header, sizeof header});
    // A refused length ends the connection before memory for a body is set aside.
    if (!length) return;
    std::string body(*length, '\0');
    if (!read_exact_by(connection.get(), body.data(), body.size(), deadline)) return;
    auto args = decode_instance_message(body);
    if (!args) return;
    // Answered before the handler runs, so the sender doesn't wait for its work. The byte means
    // that the message was read and decoded, not that it was acted on.
    write_all(connection.get(), "1");
    on_message(std::move(*args));
}

// Accepts for the life of the process; each peer is served on its own thread so that an idle or slow
// one never holds up another.
void listen_loop(int listener, std::function<void(std::vector<std::string>)> on_message) {
    auto peers = std::make_shared<std::atomic<int>>(0);
    // One handler is shared by all peer threads and may run on several at once, so what it touches
    // must allow that.
    auto handler = std::make_shared<const std::function<void(std::vector<std::string>)>>(std::move(on_message));
    for (;;) {
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            std::this_thread::sleep_for(100ms);  // EMFILE and the like: let descriptors free up
            continue;
        }
        Fd connection(fd);
        // fetch_add returns the count before this peer: 15 lets it in as the sixteenth, while 16
        // turns it away and the count is put back. `connection` closes the socket as the loop goes
        // on.
        if (peers->fetch_add(1) >= kMaxPeers) {
            peers->fetch_sub(1);
            continue;  // too many at once: this one is turned away
        }
        // Passed on as a plain number because an Fd can't be copied; the peer's thread wraps it
        // again. If no thread starts, it is still ours to close.
        const int peer = connection.release();
        auto served = core::start_detached("instance-peer", [peers, handler, peer] {
            serve_connection(Fd(peer), *handler);
            // The place is given back only after serve_connection has returned and its connection
            // is closed.
            peers->fetch_sub(1);
        });
        if (!served) {
            ::close(peer);  // no thread to spare: this one is turned away
            peers->fetch_sub(1);
        }
    }
}

// Sends our arguments to the running instance: true once it has taken them (its one-byte answer).
// While it is still starting to listen, or turns us away because it serves many peers at once, tries
// again until kHandOverWait has gone by.
bool hand_over(const sockaddr_un& address, const std::vector<std::string>& args) {
    const auto deadline = std::chrono::steady_clock::now() + kHandOverWait;
    const std::string frame = encode_instance_message(args);
    while (std::chrono::steady_clock::now() < deadline) {
        // Each attempt needs a new socket, since one that has connected or failed isn't used
        // again.
        Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (fd.get() < 0) return false;
        if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            // Another user's process listens here, so nothing is sent and no further attempt is
            // made.
            if (!peer_is_this_user(fd.get())) return false;
            const auto left =
                std::chrono::duration_cast<std::chrono::seconds>(deadline - std::chrono::steady_clock::now());
            // Whole seconds are cut down, so 9.6 s left gives 9 and 0.4 s gives 0. That is raised
            // to 1, as zero would switch the time limits off; the last attempt may therefore run
            // past the deadline.
            set_timeouts(fd.get(), std::max(left, std::chrono::seconds(1)));
            char ack = 0;
            // A connection closed before the answer leads to another attempt after the pause,
            // while an answer other than '1' ends with false.
            if (write_all(fd.get(), frame) && read_exact(fd.get(), &ack, 1)) return ack == '1';
        }
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

}  // namespace

// The lock belongs to this opening of the file, so closing the descriptor would drop it. A second
// call in the same process opens the file anew and gets false as well.
std::expected<bool, std::string> claim_data_folder(const fs::path& data_folder) {
    const fs::path lock_path = data_folder / "tovik.lock";
    Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (lock.get() < 0) return std::unexpected(failed("couldn't open " + lock_path.string()));
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) return false;
        return std::unexpected(failed("couldn't lock " + lock_path.string()));
    }
    lock.release();  // held until the process ends
    return true;
}

// Every start of one user must arrive at the same folder, or they wouldn't find each other. For
// user 1000 it is usually /run/user/1000/tovik, or /tmp/tovik-1000 when the variable is unset,
// relative or names no directory. The user id keeps users apart in the shared /tmp.
std::expected<fs::path, std::string> instance_folder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/') {
        const fs::path base(runtime);
        struct stat info {};
        if (::stat(base.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
            const fs::path folder = base / "tovik";
            auto made = ensure_private_folder(folder);
            // A runtime folder that exists but can't be used this way is an error, without falling
            // back to /tmp.
            if (!made) return std::unexpected(made.error());
            return folder;
        }
    }
    const fs::path folder = fs::path("/tmp") / ("tovik-" + std::to_string(::getuid()));
    auto made = ensure_private_folder(folder);
    if (!made) return std::unexpected(made.error());
    return folder;
}

std::expected<InstanceRole, std::string> claim_single_instance(
    std::string_view identifier, const std::vector<std::string>& args,
    std::function<void(std::vector<std::string>)> on_message) {
    auto folder = instance_folder();
    if (!folder) return std::unexpected(folder.error());
    const fs::path lock_path = *folder / (std::string(identifier) + ".lock");
    const fs::path socket_path = *folder / (std::string(identifier) + ".sock");
    auto address = socket_address(socket_path);
    if (!address) return std::unexpected(address.error());

    // The lock is held by the running instance for its whole life (the descriptor is never closed),
    // so whoever holds it owns the socket path.
    Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (lock.get() < 0) return std::unexpected(failed("couldn't open " + lock_path.string()));
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK) return std::unexpected(failed("couldn't lock " + lock_path.string()));
        // Found out before connecting, so a start that can never succeed doesn't wait ten seconds.
        if (!fits_instance_message(args)) return InstanceRole::TooLong;
        return hand_over(*address, args) ? InstanceRole::HandedOver : InstanceRole::NoAnswer;
    }

    ::unlink(socket_path.c_str());  // left by an instance that did not end cleanly
    Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (listener.get() < 0) return std::unexpected(failed("couldn't make the instance socket"));
    // bind creates the socket file with rights cut by the umask, and 077 leaves them to the owner.
    // The mask applies to the whole process, so it is put back straight after.
    const mode_t old_mask = ::umask(077);
    const int bound = ::bind(listener.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address);
    ::umask(old_mask);
    if (bound != 0) return std::unexpected(failed("couldn't bind " + socket_path.string()));
    // Up to 8 connections can wait here until the listening thread accepts them.
    if (::listen(listener.get(), 8) != 0) return std::unexpected(failed("couldn't listen on " + socket_path.string()));

    // From here on neither descriptor closes at return: the lock must last as long as the process,
    // and the listener goes to the thread.
    lock.release();
    const int fd = listener.release();
    if (auto listening =
            core::start_detached("instance", [fd, on_message = std::move(on_message)] { listen_loop(fd, on_message); });
        !listening) {
        ::close(fd);
        return std::unexpected("couldn't start the instance thread: " + listening.error());
    }
    return InstanceRole::First;
}

// Uses the same folder and file names as claim_single_instance but doesn't create the lock file,
// touch the socket file or keep a lock.
std::expected<bool, std::string> hand_to_running_instance(std::string_view identifier,
                                                          const std::vector<std::string>& args) {
    auto folder = instance_folder();
    if (!folder) return std::unexpected(folder.error());
    const fs::path lock_path = *folder / (std::string(identifier) + ".lock");
    auto address = socket_address(*folder / (std::string(identifier) + ".sock"));
    if (!address) return std::unexpected(address.error());
    // Whoever holds the lock is the running instance; a lock we can take means none runs.
    Fd lock(::open(lock_path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
    if (lock.get() < 0) {
        // No lock file means that no instance has claimed this folder, so none runs.
        if (errno == ENOENT) return false;
        return std::unexpected(failed("couldn't open " + lock_path.string()));
    }
    // A shared lock is enough to ask: two commands asking at once don't take each other for the
    // running instance, whose exclusive lock refuses both. If granted, it ends with `lock` at
    // return.
    if (::flock(lock.get(), LOCK_SH | LOCK_NB) == 0) return false;
    if (errno != EWOULDBLOCK) return std::unexpected(failed("couldn't lock " + lock_path.string()));
    if (!hand_over(*address, args)) return std::unexpected(std::string("the running Tovik didn't answer"));
    return true;
}

}  // namespace tovik::shell
