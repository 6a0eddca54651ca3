// The Windows form of the file reading in crypto.h: the Win32 error of the open or read is given as the
// errno code of the same meaning.
#include "core/crypto.h"

#include <cerrno>
#include <vector>

#include <windows.h>

namespace tovik::core {

namespace {

int errno_of(DWORD error, const std::filesystem::path& path) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
            return ENOENT;
        case ERROR_ACCESS_DENIED: {
            // Opening a folder as a file is refused as access denied.
            std::error_code ec;
            return std::filesystem::is_directory(path, ec) ? EISDIR : EACCES;
        }
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            return EBUSY;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
            return ENOMEM;
        default:
            return EIO;
    }
}

}  // namespace

std::expected<std::string, int> sha256_file_hex(const std::filesystem::path& path) {
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::unexpected(errno_of(::GetLastError(), path));
    Sha256 hash;
    std::vector<char> buffer(1'048'576);
    for (;;) {
        DWORD n = 0;
        if (!::ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size()), &n, nullptr)) {
            const int error = errno_of(::GetLastError(), path);
            ::CloseHandle(file);
            return std::unexpected(error);
        }
        if (n == 0) break;
        hash.update(std::string_view(buffer.data(), n));
    }
    ::CloseHandle(file);
    return hash.finish_hex();
}

}  // namespace tovik::core
