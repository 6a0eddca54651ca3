// Resumable, verified download of one large file (the speech model and CTC model archives, the local
// tidy-up model).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace tovik::core {

// What a caller asks for.
struct DownloadSpec {
    std::string url;         // https address; plain http is accepted only for a loopback host
    std::string sha256;      // expected digest of the whole file, 64 lower-case hex digits, compared as text
    std::uint64_t size = 0;  // expected length in bytes
};

// Called with the number of bytes now in the destination file (resumed bytes included); from the
// downloading thread only, non-decreasing within one try.
using DownloadProgress = std::function<void(std::uint64_t bytes)>;

// Where a try's body goes. Errors are errno codes (0 = fine).
class DownloadWriter {
public:
    virtual ~DownloadWriter() = default;
    virtual int write(const char* data, std::size_t n) = 0;
    virtual int close() = 0;
};

// Seams for tests: the waits between tries and the file the body is written to. Empty members use the
// real ones (a steady-clock sleep; a file opened with open(2)).
struct DownloadHooks {
    std::function<void(std::chrono::seconds)> sleep;
    std::function<std::expected<std::unique_ptr<DownloadWriter>, int>(const std::filesystem::path& path, bool append)>
        open_writer;
};

// Fetches source.url into path, resuming from whatever file is already there, with at most 5 tries (waits
// of 4, 6, 8 and 10 s between them). On success the file has exactly source.size bytes and the digest
// source.sha256; on failure it is absent or a prefix that a later call resumes. Errors are short
// lower-case sentences for after a caller's lead-in ("the download server said 404"). Blocks; runs on
// the caller's thread. Two calls must not share a path.
std::expected<void, std::string> download_file(const DownloadSpec& source, const std::filesystem::path& path,
                                               const DownloadProgress& progress, const DownloadHooks& hooks = {});

// The user's text for a file-system error (an errno code), logged as "download: disk: {error}":
// "not enough free space. It needs about 1.2 GB" when the disk is full, else "couldn't save it ({error})".
std::string disk_error_text(int error_code);

// Whether a Content-Range value ("bytes 100-199/200") says the body starts at byte `have`.
bool content_range_starts_at(std::string_view value, std::uint64_t have);

}  // namespace tovik::core
