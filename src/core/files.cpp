#include "core/files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <utility>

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

namespace {

// Writes `bytes` to a new temporary file beside `path` and syncs it; the temporary file's name.
std::expected<std::string, std::string> write_temp(const fs::path& path, std::string_view bytes, unsigned mode) {
    const std::string tmp = temp_name(path);
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) return std::unexpected(os_error_text(errno));
    int err = 0;
    if (!write_all(fd, bytes) || ::fsync(fd) != 0) err = errno;
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err != 0) {
        ::unlink(tmp.c_str());
        return std::unexpected(os_error_text(err));
    }
    return tmp;
}

void sync_folder_of(const fs::path& path) {
    fs::path parent = path.parent_path().empty() ? fs::path(".") : path.parent_path();
    int dfd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
}

}  // namespace

std::expected<void, std::string> write_file(const fs::path& path, std::string_view bytes, unsigned mode) {
    auto tmp = write_temp(path, bytes, mode);
    if (!tmp) return std::unexpected(tmp.error());
    if (::rename(tmp->c_str(), path.c_str()) != 0) {
        const int err = errno;
        ::unlink(tmp->c_str());
        return std::unexpected(os_error_text(err));
    }
    sync_folder_of(path);  // make the rename itself durable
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

StoreFile read_store_file(const fs::path& path, std::size_t max_bytes) {
    StoreFile out;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return out;
        out.state = StoreFileState::Unreadable;
        out.error = os_error_text(errno);
        return out;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        out.state = StoreFileState::Unreadable;
        out.error = os_error_text(S_ISDIR(st.st_mode) ? EISDIR : errno);
        ::close(fd);
        return out;
    }
    if (st.st_size > 0 && static_cast<std::uintmax_t>(st.st_size) > max_bytes) {
        ::close(fd);
        out.state = StoreFileState::TooLarge;
        return out;
    }
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            out.state = StoreFileState::Unreadable;
            out.error = os_error_text(errno);
            out.bytes.clear();
            ::close(fd);
            return out;
        }
        if (n == 0) break;
        if (out.bytes.size() + static_cast<std::size_t>(n) > max_bytes) {  // grew while it was read
            ::close(fd);
            out.state = StoreFileState::TooLarge;
            out.bytes.clear();
            return out;
        }
        out.bytes.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    out.state = StoreFileState::Read;
    return out;
}

namespace {

// Copies the file's bytes to a new synced temporary file beside it, streaming; the temporary name.
std::expected<std::string, std::string> copy_to_temp(const fs::path& path) {
    int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return std::unexpected(os_error_text(errno));
    const std::string tmp = temp_name(path);
    int out = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0) {
        const int err = errno;
        ::close(in);
        return std::unexpected(os_error_text(err));
    }
    int err = 0;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) err = errno;
        if (n <= 0) break;
        if (!write_all(out, std::string_view(buf, static_cast<std::size_t>(n)))) {
            err = errno;
            break;
        }
    }
    if (err == 0 && ::fsync(out) != 0) err = errno;
    if (::close(out) != 0 && err == 0) err = errno;
    ::close(in);
    if (err != 0) {
        ::unlink(tmp.c_str());
        return std::unexpected(os_error_text(err));
    }
    return tmp;
}

}  // namespace

FileStamp file_stamp(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    return {true, static_cast<unsigned long long>(st.st_ino), static_cast<long long>(st.st_size),
            static_cast<long long>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

std::expected<void, std::string> keep_bad_copy(const fs::path& path) {
    const std::string name = path.filename().string();
    std::error_code ec;
    if (fs::symlink_status(path, ec).type() == fs::file_type::not_found) return {};
    auto tmp = copy_to_temp(path);
    if (!tmp) return std::unexpected("couldn't keep a copy of " + name + " (" + tmp.error() + ")");
    // link(2) never replaces an existing name, so an older copy always survives.
    constexpr int kMaxCopies = 1000;
    int err = EEXIST;
    for (int n = 0; n < kMaxCopies && err == EEXIST; ++n) {
        fs::path bad = path;
        bad += n == 0 ? std::string(".bad") : ".bad." + std::to_string(n);
        err = ::link(tmp->c_str(), bad.c_str()) == 0 ? 0 : errno;
    }
    ::unlink(tmp->c_str());
    if (err != 0) return std::unexpected("couldn't keep a copy of " + name + " (" + os_error_text(err) + ")");
    sync_folder_of(path);
    return {};
}

struct StoreLock::Entry {
    std::recursive_mutex thread_lock;  // this process's holder
    int depth = 0;                     // how often the holder has taken it
    int fd = -1;                       // the flock(2)ed lock file while held
};

namespace {

std::mutex g_store_locks_mutex;

StoreLock::Entry* store_lock_entry(const std::string& key) {
    // Entries live for the process: a few per store path.
    static auto* entries = new std::map<std::string, StoreLock::Entry*>();
    std::lock_guard guard(g_store_locks_mutex);
    auto& entry = (*entries)[key];
    if (!entry) entry = new StoreLock::Entry();
    return entry;
}

void release_store_lock(StoreLock::Entry* entry) {
    if (--entry->depth == 0) {
        ::close(entry->fd);  // ends the flock
        entry->fd = -1;
    }
    entry->thread_lock.unlock();
}

}  // namespace

std::expected<StoreLock, std::string> lock_store(const fs::path& store) {
    fs::path lock_path = fs::absolute(store).lexically_normal();
    lock_path += ".lock";
    StoreLock::Entry* entry = store_lock_entry(lock_path.string());
    entry->thread_lock.lock();
    if (entry->depth == 0) {
        const auto fail = [&](int err) {
            if (entry->fd >= 0) ::close(entry->fd);
            entry->fd = -1;
            entry->thread_lock.unlock();
            return std::unexpected("couldn't lock " + store.filename().string() + " (" + os_error_text(err) + ")");
        };
        entry->fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (entry->fd < 0) return fail(errno);
        int locked;
        do {
            locked = ::flock(entry->fd, LOCK_EX);
        } while (locked != 0 && errno == EINTR);
        if (locked != 0) return fail(errno);
    }
    ++entry->depth;
    StoreLock lock;
    lock.entry_ = entry;
    return lock;
}

StoreLock::StoreLock(StoreLock&& other) noexcept : entry_(std::exchange(other.entry_, nullptr)) {}

StoreLock& StoreLock::operator=(StoreLock&& other) noexcept {
    if (this != &other) {
        if (entry_) release_store_lock(entry_);
        entry_ = std::exchange(other.entry_, nullptr);
    }
    return *this;
}

StoreLock::~StoreLock() {
    if (entry_) release_store_lock(entry_);
}

namespace {

// "<anything>.<16 lower-case hex digits>.tmp": the names temp_name makes.
bool is_temp_name(std::string_view name) {
    constexpr std::size_t kTail = 1 + 16 + 4;
    if (name.size() <= kTail || !name.ends_with(".tmp")) return false;
    std::string_view tail = name.substr(name.size() - kTail);
    if (tail[0] != '.') return false;
    for (char c : tail.substr(1, 16))
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

void take_away_shared_rights(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return;
    if ((st.st_mode & 077) != 0) ::chmod(path.c_str(), st.st_mode & 07700);
}

}  // namespace

void tidy_data_folder(const fs::path& dir) {
    take_away_shared_rights(dir);
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path entry = it->path();
        const auto type = it->symlink_status(ec).type();
        if (ec) break;
        if (type == fs::file_type::regular && is_temp_name(entry.filename().string())) {
            ::unlink(entry.c_str());
            continue;
        }
        if (type == fs::file_type::regular || type == fs::file_type::directory) take_away_shared_rights(entry);
    }
}

}  // namespace tovik::core
