/*
 * Reads, replaces, copies and locks the files in the data folder. Writes go to a synced temporary
 * file beside the target, which is then renamed over it, so a reader finds either the old contents
 * or the new, not a mixture. keep_bad_copy uses the same kind of temporary file but links it under
 * a free name. lock_store joins a lock between threads with one between processes, and the
 * StoreLock it returns gives up both. Leftover temporary files are recognised by their names and
 * removed by tidy_data_folder.
 */
#include "core/files.h"

#include "core/file_io.h"

#include <algorithm>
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
    // This code is the program's own, so strerror has no text for it and it must be caught first.
    if (error_code == file_io::kNotRegularFile) return "it is not a regular file (a device, pipe or socket)";
    return std::string(std::strerror(error_code)) + " (os error " + std::to_string(error_code) + ")";
}

namespace {

std::mutex g_app_data_lock;
AppDataSource g_app_data;

std::optional<fs::path> app_data_folder() {
    AppDataSource source;
    {
        // The source is copied under the lock and called after it is released, so a source that
        // calls set_app_data_source doesn't deadlock.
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

fs::path path_of_utf8(std::string_view text) {
    // char8_t makes the path constructor read the bytes as UTF-8. With plain char, Windows would
    // read them in the current code page.
    return fs::path(std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

std::string utf8_of_path(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

std::FILE* open_stream(const fs::path& path, const char* mode) { return file_io::open_stream(path, mode); }

namespace {

fs::path made_data_dir(fs::path dir) {
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) {
        fs::create_directories(dir, ec);
        // The mode is set just for a folder made here; one that already existed keeps its own. A
        // failure to create is not reported, and the path is returned all the same, so it shows up
        // when a file in the folder is opened.
        if (!ec) file_io::set_folder_mode(dir, 0700);
    }
    return dir;
}

}  // namespace

fs::path data_dir() {
    // The variable is checked before app_data_folder is called, because that aborts when no source
    // is set. With the variable set, no source is needed.
    if (auto env = file_io::env_path("TOVIK_DATA_DIR")) return made_data_dir(std::move(*env));
    return data_dir_in(app_data_folder());
}

fs::path data_dir_in(const std::optional<fs::path>& app_data) {
    // Checked again for callers that come here directly with a folder of their own.
    if (auto env = file_io::env_path("TOVIK_DATA_DIR")) return made_data_dir(std::move(*env));
    // Without an app data folder this is Tovik under the current folder.
    return made_data_dir(app_data.value_or(fs::path(".")) / "Tovik");
}

namespace {

// Writes everything, retrying interrupted writes; a write that makes no progress fails.
bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        long long n = file_io::write_some(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write of 0 bytes leaves errno as it was, so a code is set for the caller to
            // report.
            if (n == 0) errno = EIO;
            return false;
        }
        // A write may take part of the data: if 6 of 10 bytes went out, the next turn sends the
        // last 4.
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

fs::path temp_name(const fs::path& path) {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    char suffix[24];
    // 1 + 16 + 4 characters and the terminator make 22, which fits the 24 bytes. is_temp_name
    // checks this exact form, so the two must change together.
    std::snprintf(suffix, sizeof suffix, ".%016llx.tmp", static_cast<unsigned long long>(rng()));
    // The temporary name stays in the target's folder, and so on its file system, which the rename
    // or link that follows needs.
    fs::path tmp = path;
    tmp += suffix;
    return tmp;
}

}  // namespace

namespace {

// Writes `bytes` to a new temporary file beside `path` and syncs it; the temporary file's name.
std::expected<fs::path, std::string> write_temp(const fs::path& path, std::string_view bytes, unsigned mode) {
    const fs::path tmp = temp_name(path);
    int fd = file_io::open_new(tmp, mode);
    if (fd < 0) return std::unexpected(os_error_text(errno));
    // errno is taken before close can change it. The sync comes before the caller's rename, or a
    // power cut could leave the new name on a file whose data never reached the disk.
    int err = write_all(fd, bytes) ? file_io::sync(fd) : errno;
    const int closed = file_io::close(fd);
    // A failed close counts as a failed write, but an earlier error is the one reported.
    if (err == 0) err = closed;
    if (err != 0) {
        file_io::remove(tmp);
        return std::unexpected(os_error_text(err));
    }
    return tmp;
}

void sync_folder_of(const fs::path& path) {
    fs::path parent = path.parent_path().empty() ? fs::path(".") : path.parent_path();
    file_io::sync_folder(parent);
}

}  // namespace

std::expected<void, std::string> write_file(const fs::path& path, std::string_view bytes, unsigned mode) {
    auto tmp = write_temp(path, bytes, mode);
    if (!tmp) return std::unexpected(tmp.error());
    if (const int err = file_io::replace(*tmp, path); err != 0) {
        // The target is untouched at this point, so dropping the temporary file leaves the old
        // contents in place.
        file_io::remove(*tmp);
        return std::unexpected(os_error_text(err));
    }
    sync_folder_of(path);  // make the rename itself durable
    return {};
}

std::expected<std::string, std::string> read_file(const fs::path& path, std::size_t max_bytes) {
    StoreFile file = read_store_file(path, max_bytes);
    switch (file.state) {
        case StoreFileState::Read:
            return std::move(file.bytes);
        case StoreFileState::Missing:
            return std::unexpected(os_error_text(ENOENT));
        case StoreFileState::TooLarge:
            return std::unexpected("it is larger than " + std::to_string(max_bytes) + " bytes");
        case StoreFileState::Unreadable:
            break;
    }
    return std::unexpected(std::move(file.error));
}

StoreFile read_store_file(const fs::path& path, std::size_t max_bytes) {
    StoreFile out;
    int fd = file_io::open_read(path);
    if (fd < 0) {
        // A missing file is no error here: `out` goes back as it was made, without error text, and
        // read_file turns the Missing state into one.
        if (errno == ENOENT) return out;
        out.state = StoreFileState::Unreadable;
        out.error = os_error_text(errno);
        return out;
    }
    long long size = 0;
    if (const int err = file_io::size_of(fd, size); err != 0) {
        out.state = StoreFileState::Unreadable;
        out.error = os_error_text(err);
        file_io::close(fd);
        return out;
    }
    // An early refusal that saves reading a file already too big. A file of exactly max_bytes
    // passes, one byte more doesn't.
    if (size > 0 && static_cast<std::uintmax_t>(size) > max_bytes) {
        file_io::close(fd);
        out.state = StoreFileState::TooLarge;
        return out;
    }
    char buf[65536];
    for (;;) {
        long long n = file_io::read_some(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            out.state = StoreFileState::Unreadable;
            out.error = os_error_text(errno);
            // What was read so far is dropped, so a caller can't take part of a file for the
            // whole.
            out.bytes.clear();
            file_io::close(fd);
            return out;
        }
        if (n == 0) break;
        if (out.bytes.size() + static_cast<std::size_t>(n) > max_bytes) {  // grew while it was read
            file_io::close(fd);
            out.state = StoreFileState::TooLarge;
            out.bytes.clear();
            return out;
        }
        out.bytes.append(buf, static_cast<std::size_t>(n));
    }
    file_io::close(fd);
    out.state = StoreFileState::Read;
    return out;
}

namespace {

// Copies the file's bytes to a new synced temporary file beside it, streaming; the temporary name.
std::expected<fs::path, std::string> copy_to_temp(const fs::path& path) {
    int in = file_io::open_read(path);
    if (in < 0) return std::unexpected(os_error_text(errno));
    const fs::path tmp = temp_name(path);
    int out = file_io::open_new(tmp, 0600);
    if (out < 0) {
        // Saved because closing `in` may change errno.
        const int err = errno;
        file_io::close(in);
        return std::unexpected(os_error_text(err));
    }
    // The bytes the file had when it was opened, no more: a file that keeps growing can't fill the disk.
    long long left = 0;
    // A folder opens on POSIX and Windows alike but gives EISDIR here, so the loop is skipped and
    // the empty temporary file is removed below.
    int err = file_io::size_of(in, left);
    char buf[65536];
    while (err == 0 && left > 0) {
        // With 100000 bytes left the first read asks for 65536 and the next for at most 34464.
        long long n = file_io::read_some(in, buf, static_cast<std::size_t>(std::min<long long>(left, sizeof buf)));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) err = errno;
        // A file that shrank meanwhile ends the loop with err still 0, and the shorter copy is
        // kept.
        if (n <= 0) break;
        left -= n;
        if (!write_all(out, std::string_view(buf, static_cast<std::size_t>(n)))) {
            err = errno;
            break;
        }
    }
    if (err == 0) err = file_io::sync(out);
    // The close runs whatever happened before; its result counts when nothing failed earlier.
    if (const int closed = file_io::close(out); err == 0) err = closed;
    file_io::close(in);
    if (err != 0) {
        file_io::remove(tmp);
        return std::unexpected(os_error_text(err));
    }
    return tmp;
}

}  // namespace

FileStamp file_stamp(const fs::path& path) { return file_io::stamp(path); }

std::expected<void, std::string> keep_bad_copy(const fs::path& path) {
    const std::string name = path.filename().string();
    std::error_code ec;
    // With no file there is nothing to keep, which counts as success. The link itself is looked
    // at, so a dangling link goes on to copy_to_temp and fails there.
    if (fs::symlink_status(path, ec).type() == fs::file_type::not_found) return {};
    auto tmp = copy_to_temp(path);
    if (!tmp) return std::unexpected("couldn't keep a copy of " + name + " (" + tmp.error() + ")");
    // A new link never replaces an existing name, so an older copy always survives.
    constexpr int kMaxCopies = 1000;
    // Starting from EEXIST lets the loop run its first turn. It stops at the first name that is
    // free or on another error; if all the names are taken, EEXIST remains and is reported.
    int err = EEXIST;
    for (int n = 0; n < kMaxCopies && err == EEXIST; ++n) {
        fs::path bad = path;
        // The names tried are "x.bad", then "x.bad.1", and so on up to "x.bad.999".
        bad += n == 0 ? std::string(".bad") : ".bad." + std::to_string(n);
        err = file_io::link_new(*tmp, bad);
    }
    // After a successful link the copy has two names, and removing this one leaves the data under
    // the other.
    file_io::remove(*tmp);
    if (err != 0) return std::unexpected("couldn't keep a copy of " + name + " (" + os_error_text(err) + ")");
    sync_folder_of(path);
    return {};
}

// The state of one store's lock, shared by the StoreLocks on it in this process. `depth` and `fd`
// are touched only while thread_lock is held, so they need no lock of their own.
struct StoreLock::Entry {
    std::recursive_mutex thread_lock;  // this process's holder
    int depth = 0;                     // how often the holder has taken it
    int fd = -1;                       // the locked lock file while held
};

namespace {

std::mutex g_store_locks_mutex;

StoreLock::Entry* store_lock_entry(const std::string& key) {
    // Entries live for the process: a few per store path.
    static auto* entries = new std::map<std::string, StoreLock::Entry*>();
    // This guards just the map. It is released before the caller waits for the store, so a wait
    // for one store doesn't hold up another.
    std::lock_guard guard(g_store_locks_mutex);
    auto& entry = (*entries)[key];
    if (!entry) entry = new StoreLock::Entry();
    return entry;
}

void release_store_lock(StoreLock::Entry* entry) {
    // The file lock goes before the thread lock: the next thread must find depth 0 and fd -1, and
    // then takes the file lock itself. A recursive mutex has to be unlocked by the thread that
    // locked it, so a StoreLock must end on the thread that took it.
    if (--entry->depth == 0) {
        file_io::close(entry->fd);  // ends the lock
        entry->fd = -1;
    }
    entry->thread_lock.unlock();
}

}  // namespace

std::expected<StoreLock, std::string> lock_store(const fs::path& store) {
    // Different spellings such as "a/../b" and "b" become one key, and so one entry. Two entries
    // for one file would make a thread that nests the calls wait for itself.
    fs::path lock_path = fs::absolute(store).lexically_normal();
    // The lock sits on a file of its own because write_file replaces the store by a rename, and a
    // lock on the old file would not keep out those who open the new one.
    lock_path += ".lock";
    StoreLock::Entry* entry = store_lock_entry(lock_path.string());
    entry->thread_lock.lock();
    // A depth above 0 means this thread already holds the store, as thread_lock lets no other
    // thread in. The file must not be locked again then: a second descriptor would wait for the
    // first.
    if (entry->depth == 0) {
        const auto fail = [&](int err) {
            // Undoes what was done so far, in the same order as release_store_lock, so a later
            // call can try afresh.
            if (entry->fd >= 0) file_io::close(entry->fd);
            entry->fd = -1;
            entry->thread_lock.unlock();
            return std::unexpected("couldn't lock " + store.filename().string() + " (" + os_error_text(err) + ")");
        };
        entry->fd = file_io::open_lock_file(lock_path);
        if (entry->fd < 0) return fail(errno);
        if (const int err = file_io::lock_exclusive(entry->fd); err != 0) return fail(err);
    }
    // Counted only once both locks are held; each StoreLock that owns the entry stands for one
    // count.
    ++entry->depth;
    StoreLock lock;
    lock.entry_ = entry;
    return lock;
}

// The moved-from lock is left with null, so its destructor releases nothing and the count falls
// once.
StoreLock::StoreLock(StoreLock&& other) noexcept : entry_(std::exchange(other.entry_, nullptr)) {}

StoreLock& StoreLock::operator=(StoreLock&& other) noexcept {
    if (this != &other) {
        // The lock held until now is released before the new one is taken over.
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
    // The name must be longer than the 21-character tail, so ".0123456789abcdef.tmp" with nothing
    // before it is not taken for a temporary file.
    if (name.size() <= kTail || !name.ends_with(".tmp")) return false;
    std::string_view tail = name.substr(name.size() - kTail);
    if (tail[0] != '.') return false;
    for (char c : tail.substr(1, 16))
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

void take_away_shared_rights(const fs::path& path) { file_io::make_private(path); }

}  // namespace

void tidy_data_folder(const fs::path& dir) {
    take_away_shared_rights(dir);
    std::error_code ec;
    // Goes through one level and doesn't enter subfolders. An error ends the pass quietly, leaving
    // the remaining entries as they were.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path entry = it->path();
        const auto type = it->symlink_status(ec).type();
        if (ec) break;
        // symlink_status doesn't follow links, so a link with a matching name is neither removed
        // here nor has its rights changed below.
        if (type == fs::file_type::regular && is_temp_name(entry.filename().string())) {
            file_io::remove(entry);
            continue;
        }
        if (type == fs::file_type::regular || type == fs::file_type::directory) take_away_shared_rights(entry);
    }
}

}  // namespace tovik::core
