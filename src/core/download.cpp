/*
 * Downloads one file over HTTP with libcurl, resuming a partial file, and accepts it only when its
 * size and SHA-256 match. Each try measures what is on disk, asks for the rest, and lets on_body
 * open the file and write to it once the response is known to be good. TryState carries the
 * outcome back from the callback, because libcurl itself reports only that the callback stopped
 * the transfer. Dropped connections and busy servers lead to another try, while disk errors, other
 * refusals and a failed check end the download.
 */
#include "core/download.h"

#include <curl/curl.h>

#include <cerrno>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "core/crypto.h"
#include "core/file_io.h"
#include "core/files.h"
#include "core/log.h"

namespace tovik::core {

namespace fs = std::filesystem;

namespace {

constexpr int kTries = 5;
constexpr std::size_t kReadChunk = 262'144;
constexpr std::uint64_t kProgressStep = 2'000'000;

class FileWriter final : public DownloadWriter {
public:
    explicit FileWriter(int fd) : fd_(fd) {}
    ~FileWriter() override { close(); }
    // Goes on until all bytes are written, because one call may take only some of them. Returns 0
    // or the errno code; an interrupted call is repeated.
    int write(const char* data, std::size_t n) override {
        while (n > 0) {
            const long long done = file_io::write_some(fd_, data, n);
            if (done < 0) {
                if (errno == EINTR) continue;
                return errno;
            }
            data += done;
            n -= static_cast<std::size_t>(done);
        }
        return 0;
    }
    int close() override {
        // A second close does nothing and gives 0, so the destructor can follow an explicit close.
        if (fd_ < 0) return 0;
        const int result = file_io::close(fd_);
        // Cleared even when closing failed, so the same number is never closed twice: it may
        // belong to another file by then.
        fd_ = -1;
        return result;
    }

private:
    int fd_;
};

std::expected<std::unique_ptr<DownloadWriter>, int> open_file_writer(const fs::path& path, bool append) {
    // Appending keeps the partial file for a resumed download; otherwise its content is dropped. A
    // new file is readable and writable by its owner only.
    const int fd = append ? file_io::open_append(path, 0600) : file_io::open_truncate(path, 0600);
    if (fd < 0) return std::unexpected(errno);
    return std::make_unique<FileWriter>(fd);
}

// A missing file, something other than a regular file and a failed query all give 0, which the
// caller treats as nothing to resume.
std::uint64_t file_length(const fs::path& path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return 0;
    const auto size = fs::file_size(path, ec);
    return ec ? 0 : size;
}

void remove_quietly(const fs::path& path) {
    std::error_code ec;
    fs::remove(path, ec);
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

std::string_view trim_ascii(std::string_view text) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    return text;
}

// https anywhere; plain http only to this machine (the test servers).
std::optional<std::string> allowed_protocol(std::string_view url) {
    if (url.starts_with("https://")) return "https";
    // Each prefix ends in ":" or "/", so a longer host name that merely begins with "localhost"
    // doesn't match.
    for (std::string_view host : {"http://127.0.0.1:", "http://127.0.0.1/", "http://localhost:", "http://localhost/",
                                  "http://[::1]:", "http://[::1]/"}) {
        if (url.starts_with(host)) return "http";
    }
    return std::nullopt;
}

void init_curl_once() {
    static std::once_flag once;
    // Global setup has to come before the first handle and isn't thread-safe in every libcurl
    // build, hence the once flag.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlHandle {
    CURL* curl = curl_easy_init();
    ~CurlHandle() {
        if (curl) curl_easy_cleanup(curl);
    }
};

// One try's body copy, shared with the write callback.
struct TryState {
    CURL* curl = nullptr;
    const DownloadSpec* source = nullptr;
    const fs::path* path = nullptr;
    const DownloadProgress* progress = nullptr;
    const DownloadHooks* hooks = nullptr;
    // Bytes in the file so far, counting those from earlier tries.
    std::uint64_t have = 0;
    // The value of have at the last progress report.
    std::uint64_t reported = 0;
    bool started = false;     // the response was accepted and the file opened
    bool bad_status = false;  // stopped at an error status before any byte was written
    int disk_error = 0;       // set when opening or writing the file failed
    std::unique_ptr<DownloadWriter> writer;
};

long response_status(CURL* curl) {
    // Stays 0 when no response has arrived.
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    return status;
}

// Decides whether the server resumed and opens the file. False when the file can't be opened.
bool start_body(TryState& st) {
    st.started = true;
    bool resumed = false;
    // Status 206 alone isn't enough: a range that starts elsewhere would be appended at the wrong
    // place. With 1000 bytes on disk, "bytes 1000-4999/5000" resumes.
    if (st.have > 0 && response_status(st.curl) == 206) {
        struct curl_header* header = nullptr;
        // The -1 selects the last response, the one that remains after any redirects.
        if (curl_easy_header(st.curl, "Content-Range", 0, CURLH_HEADER, -1, &header) == CURLHE_OK && header) {
            resumed = content_range_starts_at(header->value, st.have);
        }
    }
    if (st.have > 0 && !resumed) {
        log_line("download: the server didn't resume, starting over");
        // The body now starts at byte 0, so the old bytes must not be counted, and the writer
        // below truncates the file.
        st.have = 0;
    }
    st.reported = st.have;
    auto writer = st.hooks->open_writer(*st.path, resumed);
    if (!writer) {
        st.disk_error = writer.error();
        return false;
    }
    st.writer = std::move(*writer);
    return true;
}

// Returning anything but n makes libcurl stop with a write error. bad_status or disk_error is set
// first, so download_file can tell the reasons apart.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& st = *static_cast<TryState*>(user);
    const std::size_t n = size * count;
    if (!st.started) {
        // Tested before the file is opened, so an error page neither replaces nor extends the
        // partial file.
        if (response_status(st.curl) >= 400) {
            st.bad_status = true;
            return 0;
        }
        if (!start_body(st)) return 0;
    }
    if (n == 0) return 0;
    if (const int error = st.writer->write(data, n); error != 0) {
        st.disk_error = error;
        return 0;
    }
    st.have += n;
    // From a last report at 0, 1,999,999 bytes stay silent and 2,000,000 are reported.
    if (st.have - st.reported >= kProgressStep) {
        (*st.progress)(st.have);
        st.reported = st.have;
    }
    return n;
}

std::expected<void, std::string> verify(const DownloadSpec& source, const fs::path& path) {
    const std::uint64_t length = file_length(path);
    // The size is compared first, as it costs far less than hashing. A file that fails either
    // comparison is removed, so that the next download doesn't build on it.
    if (length != source.size) {
        remove_quietly(path);
        log_line("download: wrong size, " + std::to_string(length) + " bytes instead of " +
                 std::to_string(source.size));
        return std::unexpected("the download came out the wrong size");
    }
    const auto digest = sha256_file_hex(path);
    // A failed read says nothing about the content, so the file stays.
    if (!digest) return std::unexpected(disk_error_text(digest.error()));
    if (*digest != source.sha256) {
        remove_quietly(path);
        log_line("download: checksum mismatch, got " + *digest);
        return std::unexpected("the download was damaged on the way");
    }
    return {};
}

}  // namespace

bool content_range_starts_at(std::string_view value, std::uint64_t have) {
    value = trim_ascii(value);
    if (value.size() < 6 || !value.starts_with("bytes ")) return false;
    std::string_view rest = value.substr(6);
    if (const auto dash = rest.find('-'); dash != std::string_view::npos) rest = rest.substr(0, dash);
    rest = trim_ascii(rest);
    if (rest.starts_with('+')) rest.remove_prefix(1);
    if (rest.empty()) return false;
    std::uint64_t number = 0;
    for (char c : rest) {
        if (c < '0' || c > '9') return false;
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, so a number too big for 64 bits is refused instead of wrapping
        // round to one that might equal have.
        if (number > (UINT64_MAX - digit) / 10) return false;
        number = number * 10 + digit;
    }
    return number == have;
}

// Logs the system's text and returns the one for the user, so each call leaves a log line.
std::string disk_error_text(int error_code) {
    const std::string error = os_error_text(error_code);
    log_line("download: disk: " + error);
    if (error_code == ENOSPC) return "not enough free space. It needs about 1.2 GB";
    return "couldn't save it (" + error + ")";
}

std::expected<void, std::string> download_file(const DownloadSpec& source, const fs::path& path,
                                               const DownloadProgress& progress, const DownloadHooks& given_hooks) {
    // A copy, so the defaults can be filled in without touching the caller's hooks.
    DownloadHooks hooks = given_hooks;
    if (!hooks.sleep) hooks.sleep = [](std::chrono::seconds wait) { std::this_thread::sleep_for(wait); };
    if (!hooks.open_writer) hooks.open_writer = open_file_writer;
    const DownloadProgress report = progress ? progress : [](std::uint64_t) {};

    const auto protocol = allowed_protocol(source.url);
    if (!protocol) return std::unexpected("the download address isn't secure");

    init_curl_once();
    CurlHandle agent;
    if (!agent.curl) return std::unexpected("the connection dropped");

    // The reason of the latest failed try, returned once the tries are used up.
    std::string last_error;
    for (int attempt = 1; attempt <= kTries; ++attempt) {
        if (attempt > 1) {
            log_line("download: try " + std::to_string(attempt) + " of " + std::to_string(kTries) +
                     " after: " + log_safe(last_error));
            // Waits 4, 6, 8 and 10 seconds before tries 2 to 5, so 28 seconds at most.
            hooks.sleep(std::chrono::seconds(2 * attempt));
        }
        std::uint64_t have = file_length(path);
        // The file is complete already, perhaps from an earlier call: no request is made, but the
        // content is still checked.
        if (have == source.size) return verify(source, path);
        // A file longer than expected can't be the beginning of the right one.
        if (have > source.size) {
            remove_quietly(path);
            have = 0;
        }

        TryState st;
        st.curl = agent.curl;
        st.source = &source;
        st.path = &path;
        st.progress = &report;
        st.hooks = &hooks;
        st.have = have;

        char error_buffer[CURL_ERROR_SIZE] = {};
        // An open-ended range: "1000-" asks for all bytes from offset 1000 on.
        const std::string range = std::to_string(have) + "-";
        CURL* c = agent.curl;
        // Clears the options of the previous try, whose buffers are gone, but keeps open
        // connections for reuse.
        curl_easy_reset(c);
        curl_easy_setopt(c, CURLOPT_URL, source.url.c_str());
        curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, protocol->c_str());
        // Redirects may lead only to https, even when the download began with plain http on this
        // machine.
        curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
        curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
        curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 15L);
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);  // read time-out: no byte for 30 s
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 30L);
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
        // The value 2 requires the certificate to name the host.
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
        // Keeps libcurl from using signals for time-outs, which is needed in a program with
        // several threads.
        curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(c, CURLOPT_BUFFERSIZE, static_cast<long>(kReadChunk));
        curl_easy_setopt(c, CURLOPT_USERAGENT, "Tovik/" TOVIK_VERSION);
        curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_buffer);
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
        curl_easy_setopt(c, CURLOPT_WRITEDATA, &st);
        if (have > 0) curl_easy_setopt(c, CURLOPT_RANGE, range.c_str());

        const CURLcode rc = curl_easy_perform(c);
        const long status = response_status(c);
        const std::string error = error_buffer[0] ? std::string(error_buffer) : std::string(curl_easy_strerror(rc));

        // Comes before the other results, because libcurl shows a failed write only as a stopped
        // transfer. Trying again wouldn't cure a disk error.
        if (st.disk_error != 0) return std::unexpected(disk_error_text(st.disk_error));

        // Either on_body stopped at the error status, or the response had no body and the transfer
        // ended normally.
        if (status >= 400 && (st.bad_status || rc == CURLE_OK)) {
            if (status == 416) {
                // The server can't serve a range from this offset, so the next try starts from
                // nothing.
                remove_quietly(path);
                last_error = "the download had to start over";
                continue;
            }
            // These states may pass, so they are worth another try; any other error status is
            // final.
            if (status == 429 || status >= 500) {
                last_error = "the download server is busy (" + std::to_string(status) + ")";
                continue;
            }
            return std::unexpected("the download server said " + std::to_string(status));
        }

        if (rc != CURLE_OK) {
            // No response arrived at all, so the cause is named in plain words; a later break
            // keeps libcurl's text.
            if (status == 0 && !st.started) {
                log_line("download: " + log_safe(error));
                if (rc == CURLE_COULDNT_RESOLVE_HOST || rc == CURLE_COULDNT_RESOLVE_PROXY) {
                    last_error = "no internet connection";
                } else if (rc == CURLE_COULDNT_CONNECT) {
                    last_error = "couldn't reach the download server";
                } else {
                    last_error = "the connection dropped";
                }
            } else {
                last_error = "the connection dropped (" + log_safe(error) + ")";
            }
            st.writer.reset();  // keeps what was written: the next try resumes from it
            continue;
        }

        // A response without a body never calls on_body, so the file is opened here; the code
        // below needs a writer.
        if (!st.started && !start_body(st)) return std::unexpected(disk_error_text(st.disk_error));
        // Reports the end position, since the last stretch is usually shorter than kProgressStep.
        report(st.have);
        // The transfer ended cleanly but too early. The bytes stay on disk for the next try to
        // continue from.
        if (st.have < source.size) {
            last_error = "the connection dropped";
            st.writer.reset();
            continue;
        }
        // Closed before the check, because a write error may show only now and verify reads the
        // finished file.
        if (const int close_error = st.writer->close(); close_error != 0) {
            return std::unexpected(disk_error_text(close_error));
        }
        return verify(source, path);
    }
    return std::unexpected(last_error);
}

}  // namespace tovik::core
