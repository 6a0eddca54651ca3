// The sign-in's loopback listener: the few socket calls connect.cpp makes, one implementation per system
// (loopback_listener_posix.cpp, loopback_listener_win32.cpp). Handles are the system's sockets as
// integers; -1 is none.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>

namespace tovik::google {

using SocketHandle = std::intptr_t;

// A non-blocking listener on 127.0.0.1 at a port the system picks (written to `port`); -1 on failure.
SocketHandle listen_on_loopback(int& port);

enum class AcceptResult { Accepted, NoneYet, Interrupted, Failed };
// Takes a waiting connection (blocking, not inherited by children) into `connection`.
AcceptResult accept_connection(SocketHandle listener, SocketHandle& connection);

// Waits until one of the sockets has bytes (or its end) to read, or for a listener a connection to take:
// sets ready[i] (ready is as long as sockets) for each such socket and answers how many there are; 0
// when the time ran out, -1 on an error, -2 when interrupted (wait again).
int wait_any_readable(std::span<const SocketHandle> sockets, std::span<char> ready, std::chrono::milliseconds wait);
// Reads what is there without waiting: bytes read, 0 at the end, -1 on an error, -2 for nothing yet.
long long receive_now(SocketHandle socket, char* buffer, std::size_t size);
// Sends some bytes (never raising a signal): bytes sent, or <= 0 on an error.
long long send_some(SocketHandle socket, const char* bytes, std::size_t size);
// Bounds how long one send may block.
void set_send_timeout(SocketHandle socket, std::chrono::microseconds timeout);
void close_socket(SocketHandle socket);

}  // namespace tovik::google
