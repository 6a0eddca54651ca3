/*
 * Carries out the listener's socket calls with POSIX sockets and poll, and turns errno into the
 * few results the connect loop branches on. The listener never blocks, while accepted connections
 * do, so reads ask for no waiting call by call and sends may wait up to the timeout set. Nothing
 * is kept between calls; the caller owns each handle and closes it with close_socket.
 */
#include "google/loopback_listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace tovik::google {

SocketHandle listen_on_loopback(int& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose; getsockname then writes the chosen port into `address`, so it
    // must follow bind.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    const int flags = ::fcntl(fd, F_GETFL);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 || flags < 0 ||
        ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
        ::close(fd);
        return -1;
    }
    port = ntohs(address.sin_port);
    return fd;
}

AcceptResult accept_connection(SocketHandle listener, SocketHandle& connection) {
    const int fd = ::accept4(static_cast<int>(listener), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
        connection = fd;
        return AcceptResult::Accepted;
    }
    // ECONNABORTED means the client left before it was accepted; the listener is still good, so
    // the caller just tries again.
    if (errno == EINTR || errno == ECONNABORTED) return AcceptResult::Interrupted;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return AcceptResult::NoneYet;
    return AcceptResult::Failed;
}

int wait_any_readable(std::span<const SocketHandle> sockets, std::span<char> ready, std::chrono::milliseconds wait) {
    std::vector<pollfd> polled_fds;
    polled_fds.reserve(sockets.size());
    for (const SocketHandle socket : sockets) polled_fds.push_back({static_cast<int>(socket), POLLIN, 0});
    const int polled = ::poll(polled_fds.data(), polled_fds.size(), static_cast<int>(wait.count()));
    if (polled < 0) return errno == EINTR ? -2 : -1;
    // Tests for any event, not just POLLIN: poll also reports hang-ups and errors unasked, and
    // receive_now then finds out which it was.
    for (std::size_t i = 0; i < polled_fds.size() && i < ready.size(); ++i) ready[i] = polled_fds[i].revents != 0;
    return polled;
}

long long receive_now(SocketHandle socket, char* buffer, std::size_t size) {
    const ssize_t n = ::recv(static_cast<int>(socket), buffer, size, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return -2;
    return n;
}

long long send_some(SocketHandle socket, const char* bytes, std::size_t size) {
    // Without MSG_NOSIGNAL, writing to a connection the browser has closed would raise SIGPIPE,
    // which by default ends the process.
    return ::send(static_cast<int>(socket), bytes, size, MSG_NOSIGNAL);
}

void set_send_timeout(SocketHandle socket, std::chrono::microseconds timeout) {
    const auto us = timeout.count();
    // 1,500,000 µs become 1 s and 500,000 µs. A timeout of zero would mean no limit.
    timeval value{static_cast<time_t>(us / 1'000'000), static_cast<suseconds_t>(us % 1'000'000)};
    (void)::setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_SNDTIMEO, &value, sizeof value);
}

void close_socket(SocketHandle socket) {
    if (socket >= 0) ::close(static_cast<int>(socket));
}

}  // namespace tovik::google
