// A cpp-httplib server on a free 127.0.0.1 port, run on its own thread for the life of the object.
#pragma once

#include <httplib.h>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace tovik::test {

class LoopbackServer {
public:
    // Register handlers on server() before start().
    httplib::Server& server() { return server_; }

    // Listens on 127.0.0.1, or on the given IPv4 address of this machine.
    void start(const std::string& address = "127.0.0.1") {
        port_ = server_.bind_to_any_port(address);
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // The socket listens from bind on: connections queue until the loop takes them. Wait for the loop
        // all the same: a stop() that comes before it is lost, and the loop would then never end.
        while (port_ > 0 && !server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    ~LoopbackServer() {
        release();
        server_.stop();
        if (thread_.joinable()) thread_.join();
    }

    int port() const { return port_; }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

    // For handlers that must hang: blocks until release() (called at the latest by the destructor).
    void hang() {
        std::unique_lock lock(mutex_);
        released_cv_.wait(lock, [this] { return released_; });
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            released_ = true;
        }
        released_cv_.notify_all();
    }

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    std::mutex mutex_;
    std::condition_variable released_cv_;
    bool released_ = false;
};

// Scripted answers for a stand-in server: each replaces the answer to the next request whose path starts
// with its prefix, once. Thread-safe.
class ScriptedAnswers {
public:
    void add(std::string path_prefix, int status, std::string body, std::string content_type) {
        std::lock_guard lock(mutex_);
        scripts_.push_back({std::move(path_prefix), status, std::move(body), std::move(content_type)});
    }
    // Answers the request with the first script whose prefix matches (used up then); false when none does.
    bool answer(const httplib::Request& q, httplib::Response& r) {
        std::lock_guard lock(mutex_);
        for (auto it = scripts_.begin(); it != scripts_.end(); ++it) {
            if (!q.path.starts_with(it->prefix)) continue;
            r.status = it->status;
            r.set_content(it->body, it->content_type);
            scripts_.erase(it);
            return true;
        }
        return false;
    }

private:
    struct Script {
        std::string prefix;
        int status;
        std::string body;
        std::string content_type;
    };
    std::mutex mutex_;
    std::deque<Script> scripts_;
};

// A loopback port with nothing listening on it (bound, then closed).
// This machine's name and an IPv4 address it resolves to here (a loopback one on some machines): an
// address the HTTP client does not count as loopback by its text. Empty when the name does not resolve.
struct OwnName {
    std::string name;
    std::string address;
};
inline OwnName own_name() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return {};
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(name, nullptr, &hints, &found) != 0 || found == nullptr) return {};
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr, text, sizeof text);
    ::freeaddrinfo(found);
    return {name, text};
}

inline int unused_loopback_port() {
    const auto fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
#ifdef _WIN32
    ::closesocket(fd);
#else
    ::close(fd);
#endif
    return ntohs(address.sin_port);
}

}  // namespace tovik::test
