#include "core/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>

namespace tovik::core {

std::string os_error_text(int error_code) {
    return std::string(std::strerror(error_code)) + " (os error " + std::to_string(error_code) + ")";
}

namespace {

std::mutex g_app_data_lock;
AppDataSource g_app_data;

std::optional<fs::path> app_data_folder() {
    AppDataSource source;
    {
        std::lock_guard lock(g_app_data_lock);
        source = g_app_data;
    }
    if (!source) {
        std::fputs("data folder asked for before the platform was installed\n", stderr);
        std::abort();
    }
    return source();
}

}  // namespace

void set_app_data_source(AppDataSource source) {
    std::lock_guard lock(g_app_data_lock);
    g_app_data = std::move(source);
}

fs::path data_dir() {
    fs::path dir;
    const char* env = std::getenv("TOVIK_DATA_DIR");
    if (env && *env) {
        dir = fs::path(env);
    } else {
        dir = app_data_folder().value_or(fs::path(".")) / "Tovik";
    }
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) {
        fs::create_directories(dir, ec);
        if (!ec) ::chmod(dir.c_str(), 0700);
    }
    return dir;
}

namespace {

// Writes everything, retrying interrupted writes; a write that makes no progress fails.
bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

std::string temp_name(const fs::path& path) {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, ".%016llx.tmp", static_cast<unsigned long long>(rng()));
    return path.string() + suffix;
}

}  // namespace

std::expected<void, std::string> write_file(const fs::path& path, std::string_view bytes, unsigned mode) {
    const std::string tmp = temp_name(path);
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) return std::unexpected(os_error_text(errno));
    int err = 0;
    if (!write_all(fd, bytes) || ::fsync(fd) != 0) err = errno;
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err == 0 && ::rename(tmp.c_str(), path.c_str()) != 0) err = errno;
    if (err != 0) {
        ::unlink(tmp.c_str());
        return std::unexpected(os_error_text(err));
    }
    // Make the rename itself durable.
    fs::path parent = path.parent_path().empty() ? fs::path(".") : path.parent_path();
    int dfd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return {};
}

std::expected<std::string, std::string> read_file(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(os_error_text(errno));
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        return std::unexpected(os_error_text(EISDIR));
    }
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int err = errno;
            ::close(fd);
            return std::unexpected(os_error_text(err));
        }
        if (n == 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return out;
}

void keep_bad_copy(const fs::path& path) {
    auto bytes = read_file(path);
    if (!bytes) return;
    fs::path bad = path;
    bad += ".bad";
    (void)write_file(bad, *bytes);
}

}  // namespace tovik::core
