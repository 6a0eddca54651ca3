/*
 * Gives the same file calls through Win32, with results shaped as on POSIX so that callers need
 * one set of checks. The opens go through open_with, which wraps a Win32 handle in a C runtime
 * descriptor; later calls get the handle back with handle_of. Win32 errors are turned into errno
 * codes by errno_of, either stored in errno along with -1 or returned directly. Paths and
 * environment values stay wide throughout.
 */
#include "core/file_io.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>

namespace tovik::core::file_io {

namespace {

// The errno code nearest to a Win32 error.
int errno_of(DWORD error) {
    // Several Win32 errors share one code, and callers branch on the result: ENOENT means a
    // missing store to read_store_file, and EEXIST makes keep_bad_copy try its next name. An error
    // not listed becomes EIO.
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
            return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_WRITE_PROTECT:
            return EACCES;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return EEXIST;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return ENOSPC;
        case ERROR_DIRECTORY:
            return ENOTDIR;
        case ERROR_NOT_SAME_DEVICE:
            return EXDEV;
        case ERROR_FILENAME_EXCED_RANGE:
            return ENAMETOOLONG;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
            return ENOMEM;
        default:
            return EIO;
    }
}

int fail_with_last_error() {
    // Call this right after the failing call, since another Win32 call in between could replace
    // the last error.
    errno = errno_of(GetLastError());
    return -1;
}

// Opens through CreateFileW (others may read, write, rename and delete it meanwhile, as on POSIX) and
// hands the handle to the C runtime.
int open_with(const std::filesystem::path& path, DWORD access, DWORD disposition, DWORD flags, int crt_flags) {
    HANDLE h = CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           disposition, flags, nullptr);
    if (h == INVALID_HANDLE_VALUE) return fail_with_last_error();
    if (GetFileType(h) != FILE_TYPE_DISK) {  // a device ("NUL", "CON") or a pipe in a file's place
        CloseHandle(h);
        errno = kNotRegularFile;
        return -1;
    }
    // On success the descriptor owns the handle, so closing the descriptor closes both. The handle
    // must not be closed separately after this.
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), crt_flags | _O_BINARY | _O_NOINHERIT);
    if (fd < 0) {
        // The runtime took no ownership, so the handle is closed here, or it would leak. errno is
        // set last so that nothing overwrites it.
        CloseHandle(h);
        errno = EMFILE;
    }
    return fd;
}

// Whether the name is a symbolic link or another reparse point.
bool is_link(const std::filesystem::path& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    // A missing file has no attributes and counts as no link, which lets the caller go on and
    // create it.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

HANDLE handle_of(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

}  // namespace

int open_read(const std::filesystem::path& path) {
    // FILE_FLAG_BACKUP_SEMANTICS lets a folder open, so that reading it fails as on POSIX (EISDIR).
    return open_with(path, GENERIC_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, _O_RDONLY);
}

int open_new(const std::filesystem::path& path, unsigned) {
    // CREATE_NEW fails when the name exists, which errno_of turns into EEXIST.
    return open_with(path, GENERIC_WRITE, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, _O_WRONLY);
}

int open_append(const std::filesystem::path& path, unsigned) {
    // FILE_APPEND_DATA alone: every write lands at the end, as with O_APPEND.
    return open_with(path, FILE_APPEND_DATA | SYNCHRONIZE, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, _O_WRONLY | _O_APPEND);
}

int open_read_append(const std::filesystem::path& path, unsigned) {
    return open_with(path, GENERIC_READ | FILE_APPEND_DATA | SYNCHRONIZE, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                     _O_RDWR | _O_APPEND);
}

int open_truncate(const std::filesystem::path& path, unsigned, bool follow_links) {
    // CreateFileW would follow the link, so the name is looked at first.
    if (!follow_links && is_link(path)) {
        errno = ELOOP;
        return -1;
    }
    return open_with(path, GENERIC_WRITE, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, _O_WRONLY);
}

int open_lock_file(const std::filesystem::path& path) {
    if (is_link(path)) {
        errno = ELOOP;
        return -1;
    }
    // OPEN_ALWAYS opens an existing lock file without emptying it, or makes a new one.
    return open_with(path, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, _O_RDWR);
}

long long read_some(int fd, void* buffer, std::size_t size) {
    DWORD n = 0;
    // ReadFile takes a 32-bit count, and a plain cast would turn 4 GiB into 0. The cap of 1 GiB
    // means a larger request comes back short, so callers loop.
    if (!ReadFile(handle_of(fd), buffer, static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30)), &n, nullptr)) {
        // The end of the data is a plain 0 here, as read(2) reports it, not an error.
        if (GetLastError() == ERROR_HANDLE_EOF || GetLastError() == ERROR_BROKEN_PIPE) return 0;
        return fail_with_last_error();
    }
    return n;
}

long long write_some(int fd, const void* buffer, std::size_t size) {
    DWORD n = 0;
    // The same 1 GiB cap as in read_some: a larger write is partial, and the caller must send the
    // rest.
    if (!WriteFile(handle_of(fd), buffer, static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30)), &n, nullptr)) {
        return fail_with_last_error();
    }
    return n;
}

long long read_at(int fd, void* buffer, std::size_t size, long long offset) {
    OVERLAPPED at{};
    // The offset travels in two 32-bit halves: 0x100000005 gives Offset 5 and OffsetHigh 1.
    at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFF);
    at.OffsetHigh = static_cast<DWORD>(static_cast<unsigned long long>(offset) >> 32);
    DWORD n = 0;
    if (!ReadFile(handle_of(fd), buffer, static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30)), &n, &at)) {
        // With an explicit offset, a read at or past the end fails with this error instead of
        // returning no bytes.
        if (GetLastError() == ERROR_HANDLE_EOF) return 0;
        return fail_with_last_error();
    }
    return n;
}

// FlushFileBuffers needs a handle opened for writing, so a descriptor from open_read fails here.
int sync(int fd) { return FlushFileBuffers(handle_of(fd)) ? 0 : errno_of(GetLastError()); }

int close(int fd) { return _close(fd) == 0 ? 0 : errno; }

int size_of(int fd, long long& size) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle_of(fd), &info)) return errno_of(GetLastError());
    // open_read can hand out a folder, so it is told apart here, before its size is used.
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return EISDIR;
    size = static_cast<long long>((static_cast<unsigned long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
    return 0;
}

int lock_exclusive(int fd) {
    OVERLAPPED at{};
    // Without LOCKFILE_FAIL_IMMEDIATELY the call waits for the lock. The range starts at byte 0
    // and has the greatest length, so it covers an empty lock file as well.
    return LockFileEx(handle_of(fd), LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &at) ? 0
                                                                                          : errno_of(GetLastError());
}

int replace(const std::filesystem::path& from, const std::filesystem::path& to) {
    // MOVEFILE_COPY_ALLOWED is left out, so a move to another volume fails instead of becoming a
    // copy that could be seen half done.
    return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
               ? 0
               : errno_of(GetLastError());
}

int link_new(const std::filesystem::path& from, const std::filesystem::path& to) {
    // CreateHardLinkW takes the new name first, the reverse of link(2).
    return CreateHardLinkW(to.c_str(), from.c_str(), nullptr) ? 0 : errno_of(GetLastError());
}

int remove(const std::filesystem::path& path) { return DeleteFileW(path.c_str()) ? 0 : errno_of(GetLastError()); }

// MOVEFILE_WRITE_THROUGH already made the rename durable.
void sync_folder(const std::filesystem::path&) {}

FileStamp stamp(const std::filesystem::path& path) {
    // Access to the attributes is enough here, and the backup flag lets a folder be opened too.
    HANDLE h = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return {};
    BY_HANDLE_FILE_INFORMATION info{};
    const bool ok = GetFileInformationByHandle(h, &info);
    CloseHandle(h);
    if (!ok) return {};
    const auto join = [](DWORD high, DWORD low) { return (static_cast<unsigned long long>(high) << 32) | low; };
    // FILETIME counts 100 ns steps.
    const auto written = join(info.ftLastWriteTime.dwHighDateTime, info.ftLastWriteTime.dwLowDateTime);
    // The file index plays the part of the inode number, so a file moved over the path shows as a
    // different one.
    return {true, join(info.nFileIndexHigh, info.nFileIndexLow),
            static_cast<long long>(join(info.nFileSizeHigh, info.nFileSizeLow)), static_cast<long long>(written * 100)};
}

// The data folder lies in the user's profile, which Windows keeps to the user and the system.
void make_private(const std::filesystem::path&) {}
void set_folder_mode(const std::filesystem::path&, unsigned) {}

std::optional<std::filesystem::path> env_path(const char* name) {
    std::wstring wide_name;
    // Each byte becomes one wide character, which is right for ASCII names. The cast through
    // unsigned char stops a high byte from being sign-extended.
    for (const char* c = name; *c; ++c) wide_name.push_back(static_cast<wchar_t>(static_cast<unsigned char>(*c)));
    const DWORD units = GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
    // The size asked for includes the terminator: 0 means unset, 1 means empty, and a value of 4
    // characters gives 5.
    if (units <= 1) return std::nullopt;
    std::wstring value(units, L'\0');
    const DWORD copied = GetEnvironmentVariableW(wide_name.c_str(), value.data(), units);
    // On success the count leaves out the terminator, 4 for that value. A count of `units` or more
    // means the variable grew between the two calls, so the buffer can't be used.
    if (copied == 0 || copied >= units) return std::nullopt;
    value.resize(copied);
    return std::filesystem::path(value);
}

std::FILE* open_stream(const std::filesystem::path& path, const char* mode) {
    std::wstring wide_mode;
    // fopen modes are plain ASCII, so widening byte by byte is enough.
    for (const char* c = mode; *c; ++c) wide_mode.push_back(static_cast<wchar_t>(static_cast<unsigned char>(*c)));
    return _wfopen(path.c_str(), wide_mode.c_str());
}

void write_stderr(std::string_view text) {
    DWORD n = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), text.data(), static_cast<DWORD>(text.size()), &n, nullptr);
}

}  // namespace tovik::core::file_io
