// The POSIX form of the file reading in crypto.h.
#include "core/crypto.h"

#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace tovik::core {

std::expected<std::string, int> sha256_file_hex(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(errno);
    Sha256 hash;
    // On the heap, since 1 MiB is a lot for a thread's stack.
    std::vector<char> buffer(1'048'576);
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0) {
            // A signal came before any data was read, so nothing is lost by reading again.
            if (errno == EINTR) continue;
            // Saved first, because close may overwrite errno.
            const int error = errno;
            ::close(fd);
            return std::unexpected(error);
        }
        // Zero marks the end of the file; a short read doesn't.
        if (n == 0) break;
        hash.update(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    }
    ::close(fd);
    return hash.finish_hex();
}

}  // namespace tovik::core
