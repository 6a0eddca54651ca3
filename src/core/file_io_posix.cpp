/*
 * Maps core's file calls onto POSIX system calls. Four of the opens pass their descriptor through
 * only_regular, while open_new and open_lock_file hand back what open(2) gives them. Calls that
 * yield a descriptor or a byte count report failure as -1 with the code in errno, whereas calls
 * such as sync, close and replace return the code itself. No state is kept between calls, so
 * ownership of a descriptor rests with the caller until it calls close.
 */
#include "core/file_io.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace tovik::core::file_io {

namespace {

// The descriptor when it is a regular file (or, when allowed, a folder); else closed, -1 and errno set.
// Opening with O_NONBLOCK first means a FIFO never holds the open up; the flag is taken off again.
int only_regular(int fd, bool folder_too = false) {
    // A failed open passes straight through, with errno as open(2) left it.
    if (fd < 0) return fd;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        // close(2) may overwrite errno, so fstat's code is saved first and put back afterwards.
        const int err = errno;
        ::close(fd);
        errno = err;
        return -1;
    }
    if (!S_ISREG(st.st_mode) && !(folder_too && S_ISDIR(st.st_mode))) {
        ::close(fd);
        errno = kNotRegularFile;
        return -1;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

}  // namespace

int open_read(const std::filesystem::path& path) {
    return only_regular(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK), true);
}

int open_new(const std::filesystem::path& path, unsigned mode) {
    // O_EXCL makes the check and the creation one step, so two processes can't both make the name.
    // It also refuses a symbolic link there, even a dangling one.
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
}

int open_append(const std::filesystem::path& path, unsigned mode) {
    return only_regular(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, mode));
}

int open_read_append(const std::filesystem::path& path, unsigned mode) {
    return only_regular(::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, mode));
}

int open_truncate(const std::filesystem::path& path, unsigned mode, bool follow_links) {
    // A FIFO or device in the file's place is refused before anything is truncated: checked first
    // without O_TRUNC.
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK | (follow_links ? 0 : O_NOFOLLOW);
    const int fd = only_regular(::open(path.c_str(), flags, mode));
    if (fd < 0) return fd;
    // The descriptor is known to be a regular file by now, so emptying it through the descriptor
    // can't hit something else that has since taken the name.
    if (::ftruncate(fd, 0) != 0) {
        const int err = errno;
        ::close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

int open_lock_file(const std::filesystem::path& path) {
    // There is no O_TRUNC: opening the lock file leaves whatever it holds alone.
    return ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
}

long long read_some(int fd, void* buffer, std::size_t size) { return ::read(fd, buffer, size); }

long long write_some(int fd, const void* buffer, std::size_t size) { return ::write(fd, buffer, size); }

long long read_at(int fd, void* buffer, std::size_t size, long long offset) {
    return ::pread(fd, buffer, size, offset);
}

int sync(int fd) { return ::fsync(fd) == 0 ? 0 : errno; }

int close(int fd) { return ::close(fd) == 0 ? 0 : errno; }

int size_of(int fd, long long& size) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return errno;
    // open_read lets a folder through, so this is where a caller learns of it, before a read
    // fails. `size` is left untouched on failure.
    if (S_ISDIR(st.st_mode)) return EISDIR;
    size = st.st_size;
    return 0;
}

int lock_exclusive(int fd) {
    int locked;
    do {
        // A flock belongs to the open file, not the process: a second open of the same file in
        // this process would wait here too. A signal can cut the wait short, hence the retry.
        locked = ::flock(fd, LOCK_EX);
    } while (locked != 0 && errno == EINTR);
    return locked == 0 ? 0 : errno;
}

int replace(const std::filesystem::path& from, const std::filesystem::path& to) {
    // rename(2) works within one file system and gives EXDEV across two, so `from` belongs beside
    // `to`.
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int link_new(const std::filesystem::path& from, const std::filesystem::path& to) {
    return ::link(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int remove(const std::filesystem::path& path) { return ::unlink(path.c_str()) == 0 ? 0 : errno; }

void sync_folder(const std::filesystem::path& folder) {
    int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
}

FileStamp stamp(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    // The inode number tells a file renamed into place from the one before it, even with equal
    // size and time. The time is in nanoseconds: 2 s and 5 ns become 2'000'000'005.
    return {true, static_cast<unsigned long long>(st.st_ino), static_cast<long long>(st.st_size),
            static_cast<long long>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

void make_private(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return;
    // The mask keeps the owner's bits: 0644 becomes 0600 and 0755 becomes 0700, while 0600 needs
    // no chmod.
    if ((st.st_mode & 077) != 0) ::chmod(path.c_str(), st.st_mode & 07700);
}

void set_folder_mode(const std::filesystem::path& folder, unsigned mode) { ::chmod(folder.c_str(), mode); }

std::optional<std::filesystem::path> env_path(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) return std::nullopt;
    return std::filesystem::path(value);
}

std::FILE* open_stream(const std::filesystem::path& path, const char* mode) { return std::fopen(path.c_str(), mode); }

void write_stderr(std::string_view text) {
    ssize_t n;
    do {
        n = ::write(STDERR_FILENO, text.data(), text.size());
    } while (n < 0 && errno == EINTR);
}

}  // namespace tovik::core::file_io
