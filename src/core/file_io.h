// The few file-system calls core's files and log make, one implementation per system (file_io_posix.cpp,
// file_io_win32.cpp). Descriptors are the C runtime's; failures are errno codes (0 = done).
#pragma once

#include <cstddef>
#include <cstdio>
#include <optional>
#include <filesystem>
#include <string_view>

#include "core/files.h"

namespace tovik::core::file_io {

// The error code, in errno's place, of an open that found something other than a regular file (a FIFO,
// a device, a socket) at the path; os_error_text names it.
inline constexpr int kNotRegularFile = 0x7F00;

// Open calls return a descriptor, or -1 with errno set. Descriptors are not inherited by children.
// Each opens regular files only (open_read also a folder, whose reads fail): never waiting for a FIFO's
// other end, it fails with kNotRegularFile for anything else.
int open_read(const std::filesystem::path& path);
// A new file (fails with EEXIST when the name exists), write-only; `mode` where the system has modes.
int open_new(const std::filesystem::path& path, unsigned mode);
// Appending writes, the file made with `mode` when missing.
int open_append(const std::filesystem::path& path, unsigned mode);
// Reads anywhere and appending writes, the file made with `mode` when missing.
int open_read_append(const std::filesystem::path& path, unsigned mode);
// Writes from the start of a file emptied first, made with `mode` when missing; with follow_links false,
// a symbolic link at `path` fails (ELOOP) instead of being followed.
int open_truncate(const std::filesystem::path& path, unsigned mode, bool follow_links = true);
// A lock file: read-write, made 0600 when missing, never through a symbolic link.
int open_lock_file(const std::filesystem::path& path);

// As read(2) and write(2): bytes moved, or -1 with errno set.
long long read_some(int fd, void* buffer, std::size_t size);
long long write_some(int fd, const void* buffer, std::size_t size);
// As pread(2): reads at `offset` without moving the file position.
long long read_at(int fd, void* buffer, std::size_t size, long long offset);
// Flushes the file's data to the disk.
int sync(int fd);
int close(int fd);
// The size of an open regular file; EISDIR for a folder.
int size_of(int fd, long long& size);
// Blocks until this descriptor holds the exclusive lock, which ends when it is closed.
int lock_exclusive(int fd);

// Renames `from` over `to`, replacing it atomically.
int replace(const std::filesystem::path& from, const std::filesystem::path& to);
// A second name `to` for the file `from`; EEXIST (nothing replaced) when `to` exists.
int link_new(const std::filesystem::path& from, const std::filesystem::path& to);
int remove(const std::filesystem::path& path);
// Makes the names in a folder durable where the system asks for it.
void sync_folder(const std::filesystem::path& folder);
FileStamp stamp(const std::filesystem::path& path);
// Takes group and other rights off a file or folder where the system has them (never through a link);
// `folder_mode` for a folder just made.
void make_private(const std::filesystem::path& path);
void set_folder_mode(const std::filesystem::path& folder, unsigned mode);

// The environment variable `name` as a path, read in the system's own form (wide on Windows, so no
// code page stands between the value and the path); none when unset or empty.
std::optional<std::filesystem::path> env_path(const char* name);
// A C stream over the file, fopen's `mode`, opened by the path's own form (wide on Windows); null with
// errno set.
std::FILE* open_stream(const std::filesystem::path& path, const char* mode);

// One write of the whole line to standard error.
void write_stderr(std::string_view text);

}  // namespace tovik::core::file_io
