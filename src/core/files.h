// The data folder and whole-file reads and writes. Every store writes through write_file.
#pragma once

#include <cstdio>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tovik::core {

namespace fs = std::filesystem;

// Where the platform keeps application data (none: it names no such folder). The platform installs it
// (platform::install); asked on every data_dir() call, from any thread.
using AppDataSource = std::function<std::optional<fs::path>()>;
void set_app_data_source(AppDataSource source);

// The data folder: $TOVIK_DATA_DIR when set and not empty (taken unchanged, read wide on Windows), else the platform's
// application-data folder joined with "Tovik", else "./Tovik". Created (mode 0700) with its parents on
// every call; never fails (a folder that can't be made shows up as the caller's own file error). Asking
// for it before a source is installed and without $TOVIK_DATA_DIR ends the program: nothing may land in
// whatever folder the process happens to run in.
fs::path data_dir();
// The same folder, with `app_data` in place of the installed platform's application-data folder: for
// what a platform's parts need before the platform is installed.
fs::path data_dir_in(const std::optional<fs::path>& app_data);

// A path from UTF-8 text, and a path's UTF-8 text: the forms every path takes on its way to or from a
// library or the user (fs::path's own narrow forms go through a code page on Windows).
fs::path path_of_utf8(std::string_view text);
std::string utf8_of_path(const fs::path& path);
// A C stream over the file with fopen's `mode`, opened by the path's own form (wide on Windows, so any
// name opens); null with errno set.
std::FILE* open_stream(const fs::path& path, const char* mode);

// Replaces the file atomically: temporary file in the same folder, fsync, rename, fsync of the folder.
// New files get `mode` (0600 by default: stores hold dictated text and settings). Errors are
// os_error_text texts.
std::expected<void, std::string> write_file(const fs::path& path, std::string_view bytes, unsigned mode = 0600);

// The whole file as bytes when it is a regular file of at most `max_bytes`. Errors: os_error_text texts
// (a FIFO or device: "it is not a regular file ..."), "it is larger than {max_bytes} bytes".
std::expected<std::string, std::string> read_file(const fs::path& path, std::size_t max_bytes);

// What reading a store's file found. A store treats Missing as empty; TooLarge like bytes it can't
// read (kept aside before the first save over it); Unreadable (it exists but can't be opened or read)
// is never written over: saves fail with `error` until it reads again.
enum class StoreFileState { Missing, Read, TooLarge, Unreadable };
struct StoreFile {
    StoreFileState state = StoreFileState::Missing;
    std::string bytes;  // when Read
    std::string error;  // when Unreadable: an os_error_text text
};
// Reads at most `max_bytes`; a longer file is TooLarge (its bytes are not kept). Only a regular file is
// read: a FIFO, device or socket in its place is Unreadable at once, never waited on.
StoreFile read_store_file(const fs::path& path, std::size_t max_bytes);

// What a file looked like when it was last read or written: a store compares stamps to see whether
// another process has rewritten its file (write_file always makes a new inode).
struct FileStamp {
    bool exists = false;
    unsigned long long inode = 0;
    long long size = 0;
    long long mtime_ns = 0;

    bool operator==(const FileStamp&) const = default;
};
FileStamp file_stamp(const fs::path& path);

// Copies a store that could not be read aside so the next save over it destroys nothing (the bytes it
// has when opened; a regular file only): to
// "<name>.bad", or when that exists to the first free "<name>.bad.1", "<name>.bad.2", ...; an older
// copy is never replaced. Does nothing when the file is missing. Errors: the file can't be read, or
// no copy could be written ("couldn't keep a copy of <name> (...)"); the caller must then not save.
std::expected<void, std::string> keep_bad_copy(const fs::path& path);

// An exclusive lock on one store, held by this thread in this process and, through the system's file
// lock (flock(2), LockFileEx) on "<name>.lock" beside the store, against every other process. Hold it
// across read-change-write.
// Re-entrant on one thread; movable; released when destroyed.
class StoreLock {
public:
    StoreLock() = default;
    StoreLock(StoreLock&& other) noexcept;
    StoreLock& operator=(StoreLock&& other) noexcept;
    StoreLock(const StoreLock&) = delete;
    StoreLock& operator=(const StoreLock&) = delete;
    ~StoreLock();

    struct Entry;  // one per lock file, private to files.cpp

private:
    friend std::expected<StoreLock, std::string> lock_store(const fs::path& store);
    Entry* entry_ = nullptr;
};
// Blocks until the store's lock is held. Errors: the lock file can't be opened or locked
// ("couldn't lock <name> (...)").
std::expected<StoreLock, std::string> lock_store(const fs::path& store);

// Start-up tidying of the data folder: removes temporary files a killed write left ("<name>.<16 hex
// digits>.tmp", see write_file), and takes group and other rights off the folder and the files in it.
// Errors are ignored.
void tidy_data_folder(const fs::path& dir);

// The system's message for an errno code and the code: "Permission denied (os error 13)".
std::string os_error_text(int error_code);

}  // namespace tovik::core
