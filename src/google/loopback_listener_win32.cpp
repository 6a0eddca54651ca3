/*
 * Carries out the same socket calls with Winsock, mapping its error codes to the results the
 * connect loop expects. Winsock is started by the first listen_on_loopback, which has to come
 * before the other calls. Accepted sockets are put into blocking mode, so receive_now looks for
 * waiting data before it reads, while sends may block up to their timeout.
 */
#include "google/loopback_listener.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <mutex>
#include <vector>

namespace tovik::google {

namespace {

// Winsock calls fail until WSAStartup has run. Its result isn't kept: if it fails, WSASocketW
// fails too and the caller gets -1.
void start_winsock() {
    static std::once_flag once;
    std::call_once(once, [] {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    });
}

SOCKET as_socket(SocketHandle handle) { return static_cast<SOCKET>(handle); }

}  // namespace

SocketHandle listen_on_loopback(int& port) {
    start_winsock();
    // WSA_FLAG_NO_HANDLE_INHERIT: children never hold the listener.
    const SOCKET s = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    int length = sizeof address;
    u_long non_blocking = 1;
    // SO_EXCLUSIVEADDRUSE: no other program can bind the same port beside us.
    BOOL exclusive = TRUE;
    // The exclusive option must be set before bind to have an effect. The chain stops at the first
    // step that fails, and the socket is then closed once.
    if (setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive), sizeof exclusive) !=
            0 ||
        bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(s, 16) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        ioctlsocket(s, FIONBIO, &non_blocking) != 0) {
        closesocket(s);
        return -1;
    }
    port = ntohs(address.sin_port);
    return static_cast<SocketHandle>(s);
}

AcceptResult accept_connection(SocketHandle listener, SocketHandle& connection) {
    const SOCKET s = accept(as_socket(listener), nullptr, nullptr);
    if (s != INVALID_SOCKET) {
        // An accepted socket takes the listener's non-blocking mode: reads here wait through poll.
        u_long blocking = 0;
        ioctlsocket(s, FIONBIO, &blocking);
        // accept has no flag against inheritance, so it is switched off on the new socket.
        SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
        connection = static_cast<SocketHandle>(s);
        return AcceptResult::Accepted;
    }
    const int error = WSAGetLastError();
    // WSAECONNRESET means the client broke off before it was accepted; the listener can go on.
    if (error == WSAEINTR || error == WSAECONNRESET) return AcceptResult::Interrupted;
    if (error == WSAEWOULDBLOCK) return AcceptResult::NoneYet;
    return AcceptResult::Failed;
}

int wait_any_readable(std::span<const SocketHandle> sockets, std::span<char> ready, std::chrono::milliseconds wait) {
    std::vector<WSAPOLLFD> polled_sockets;
    polled_sockets.reserve(sockets.size());
    for (const SocketHandle socket : sockets) polled_sockets.push_back({as_socket(socket), POLLRDNORM, 0});
    const int polled =
        WSAPoll(polled_sockets.data(), static_cast<ULONG>(polled_sockets.size()), static_cast<INT>(wait.count()));
    if (polled == SOCKET_ERROR) return WSAGetLastError() == WSAEINTR ? -2 : -1;
    // Hang-ups and errors are reported unasked and count as ready too, so that receive_now gets to
    // see them.
    for (std::size_t i = 0; i < polled_sockets.size() && i < ready.size(); ++i)
        ready[i] = polled_sockets[i].revents != 0;
    return polled;
}

long long receive_now(SocketHandle socket, char* buffer, std::size_t size) {
    u_long waiting = 0;
    // Winsock's recv has no flag for a single read without waiting, and on this blocking socket it
    // would hang with nothing queued. With bytes queued it returns at once with what is there.
    if (ioctlsocket(as_socket(socket), FIONREAD, &waiting) == 0 && waiting == 0) {
        // Nothing queued: either the end of the stream (recv gives 0 at once) or a poll that woke early.
        WSAPOLLFD ready{as_socket(socket), POLLRDNORM, 0};
        if (WSAPoll(&ready, 1, 0) == 0) return -2;
    }
    const int n = recv(as_socket(socket), buffer, static_cast<int>(size), 0);
    if (n == SOCKET_ERROR) return WSAGetLastError() == WSAEWOULDBLOCK ? -2 : -1;
    return n;
}

long long send_some(SocketHandle socket, const char* bytes, std::size_t size) {
    const int n = send(as_socket(socket), bytes, static_cast<int>(size), 0);
    return n == SOCKET_ERROR ? -1 : n;
}

void set_send_timeout(SocketHandle socket, std::chrono::microseconds timeout) {
    // Winsock takes whole milliseconds here, rounded up: 1,500 µs become 2 ms, and 1 µs becomes 1
    // ms instead of 0, which would mean no limit.
    const DWORD ms = static_cast<DWORD>((timeout.count() + 999) / 1000);
    (void)setsockopt(as_socket(socket), SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
}

void close_socket(SocketHandle socket) {
    if (socket >= 0) closesocket(as_socket(socket));
}

}  // namespace tovik::google
