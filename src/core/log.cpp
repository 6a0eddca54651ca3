#include "core/log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/files.h"
#include "core/time.h"

namespace tovik::core {

namespace {

void write_once(int fd, const std::string& text) {
    // One write(2) per line so that lines of concurrent writers never interleave.
    ssize_t n;
    do {
        n = ::write(fd, text.data(), text.size());
    } while (n < 0 && errno == EINTR);
}

}  // namespace

void log_line(std::string_view message) {
    std::string line = format_local(now());
    line += ' ';
    line += message;
    line += '\n';

    std::string echo(message);
    echo += '\n';
    write_once(STDERR_FILENO, echo);

    const fs::path path = data_dir() / "tovik.log";
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    write_once(fd, line);
    ::close(fd);
}

std::string log_safe(std::string_view outside_text) {
    std::string out(outside_text);
    for (auto& c : out) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    return out;
}

}  // namespace tovik::core
