#include "history/history.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <iterator>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>

#include "core/crypto.h"
#include "core/file_io.h"
#include "core/files.h"
#include "core/json_writer.h"
#include "core/log.h"
#include "core/tasks.h"
#include "core/text.h"
#include "core/time.h"

namespace tovik::history {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kExpectText = "a string";
constexpr std::string_view kExpectNumber = "f64";
constexpr std::string_view kExpectRecord = "struct Zib";

// A line longer than this is an unreadable line (the reader never parses it).
constexpr std::size_t kMaxLineBytes = 1024 * 1024;
// A larger history.jsonl counts as unreadable (never written over): some 500,000 zibs.
constexpr std::size_t kMaxHistoryBytes = 256u << 20;

fs::path history_path() { return core::data_dir() / "history.jsonl"; }

// The failure of a write, logged with its reason; the text is what the caller answers.
std::unexpected<std::string> write_failed(const std::string& why) {
    core::log_line("history: couldn't save history.jsonl (" + why + ")");
    return std::unexpected("Couldn't save the history (" + why + ")");
}

// What a read of the file found.
struct Loaded {
    std::vector<Zib> zibs;
    bool unreadable_lines = false;  // the file held text that did not read as records (or not UTF-8)
    bool unreadable_file = false;   // the file exists but could not be read at all
    std::string error;              // why, when unreadable_file
};

Loaded load() {
    Loaded out;
    const fs::path path = history_path();
    auto file = core::read_store_file(path, kMaxHistoryBytes);
    if (file.state == core::StoreFileState::Missing) return out;
    if (file.state != core::StoreFileState::Read) {
        out.unreadable_file = true;
        out.error = file.state == core::StoreFileState::TooLarge ? "it is larger than 256 MiB" : file.error;
        return out;
    }
    auto text = read_history_text(file.bytes);
    out.zibs = std::move(text.zibs);
    out.unreadable_lines = text.unreadable_lines;
    return out;
}

std::string history_text(const std::vector<Zib>& zibs) {
    std::string buffer;
    for (const auto& zib : zibs) {
        buffer += write_zib(zib);
        buffer += '\n';
    }
    return buffer;
}

// Rewrites the file from what `loaded` read; the caller holds the store lock. A file that could not be
// read is left as it is (an error); one with unreadable lines is first copied aside to history.jsonl.bad
// (or the next free copy name), and when no copy can be written nothing is rewritten.
std::expected<void, std::string> rewrite(const Loaded& loaded, const std::vector<Zib>& zibs) {
    if (loaded.unreadable_file) return write_failed("it exists but can't be read: " + loaded.error);
    const fs::path path = history_path();
    if (loaded.unreadable_lines) {
        if (auto kept = core::keep_bad_copy(path); !kept) return write_failed(kept.error());
    }
    if (auto written = core::write_file(path, history_text(zibs)); !written) return write_failed(written.error());
    return {};
}

// Writes everything with one write(2) where the system allows, retrying the rest after a short write.
bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        long long n = core::file_io::write_some(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

Zib new_zib(std::string app, std::string bundleID, std::string raw, std::string text, std::string mic,
            std::optional<std::string> tidiedBy, double seconds) {
    Zib zib;
    zib.id = core::uuid_v4();
    zib.date = core::format_utc_rfc3339(core::now());
    zib.app = std::move(app);
    zib.bundleID = std::move(bundleID);
    zib.style = "General";
    zib.raw = std::move(raw);
    zib.text = std::move(text);
    zib.mic = std::move(mic);
    zib.tidiedBy = tidiedBy ? std::move(*tidiedBy) : std::string("Basic cleanup");
    zib.seconds = std::round(seconds * 10.0) / 10.0;  // std::round takes halves away from zero
    return zib;
}

core::OrderedJson zib_to_json(const Zib& zib) {
    core::OrderedJson out = core::OrderedJson::object();
    out["id"] = zib.id;
    out["date"] = zib.date;
    out["app"] = zib.app;
    out["bundleID"] = zib.bundleID;
    out["style"] = zib.style;
    out["raw"] = zib.raw;
    out["text"] = zib.text;
    out["mic"] = zib.mic;
    out["tidiedBy"] = zib.tidiedBy;
    out["seconds"] = zib.seconds ? core::json_number(*zib.seconds) : core::OrderedJson(nullptr);
    return out;
}

void append_zib_json(std::string& out, const Zib& zib) {
    core::JsonWriter json(out);
    json.begin_object();
    json.key("id").text(zib.id);
    json.key("date").text(zib.date);
    json.key("app").text(zib.app);
    json.key("bundleID").text(zib.bundleID);
    json.key("style").text(zib.style);
    json.key("raw").text(zib.raw);
    json.key("text").text(zib.text);
    json.key("mic").text(zib.mic);
    json.key("tidiedBy").text(zib.tidiedBy);
    json.key("seconds");
    zib.seconds ? json.number(*zib.seconds) : json.null();
    json.end_object();
}

std::string write_zib(const Zib& zib) {
    std::string out;
    out.reserve(192 + zib.raw.size() + zib.text.size());
    append_zib_json(out, zib);
    return out;
}

std::string write_zibs(const std::vector<Zib>& zibs) {
    std::size_t size = 2;
    for (const auto& zib : zibs) size += 192 + zib.raw.size() + zib.text.size();
    std::string out;
    out.reserve(size);
    out += '[';
    for (std::size_t i = 0; i < zibs.size(); ++i) {
        if (i > 0) out += ',';
        append_zib_json(out, zibs[i]);
    }
    out += ']';
    return out;
}

std::expected<Zib, std::string> zib_from_json(const core::Json& value) {
    if (!value.is_object()) return std::unexpected(core::json_type_error(core::json_describe(value), kExpectRecord));
    Zib zib;
    const std::pair<const char*, std::string Zib::*> texts[] = {
        {"id", &Zib::id},
        {"date", &Zib::date},
        {"app", &Zib::app},
        {"bundleID", &Zib::bundleID},
        {"style", &Zib::style},
        {"raw", &Zib::raw},
        {"text", &Zib::text},
        {"mic", &Zib::mic},
        {"tidiedBy", &Zib::tidiedBy},
    };
    for (const auto& [key, member] : texts) {
        auto it = value.find(key);
        if (it == value.end()) return std::unexpected("missing field `" + std::string(key) + "`");
        if (!it->is_string()) return std::unexpected(core::json_type_error(core::json_describe(*it), kExpectText));
        zib.*member = it->get<std::string>();
    }
    if (auto it = value.find("seconds"); it != value.end() && !it->is_null()) {
        if (!it->is_number()) return std::unexpected(core::json_type_error(core::json_describe(*it), kExpectNumber));
        zib.seconds = it->get<double>();
    }
    return zib;
}

std::expected<Zib, std::string> read_zib_line(std::string_view line) {
    core::JsonReadOptions options;
    options.refuse_repeated_keys = true;
    auto value = core::json_from_slice(line, options);
    if (!value) return std::unexpected(value.error());
    return zib_from_json(*value);
}

namespace {

// Reads the lines of `bytes` into `out` (see read_history_text).
void read_history_lines(std::string_view text, HistoryText& out) {
    while (!text.empty()) {
        auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        std::expected<Zib, std::string> zib = std::unexpected(std::string());
        if (line.size() <= kMaxLineBytes && core::valid_utf8(line)) zib = read_zib_line(line);
        if (zib)
            out.zibs.push_back(std::move(*zib));
        else
            out.unreadable_lines = true;
    }
}

// Below this many bytes the lines are read on the calling thread alone.
constexpr std::size_t kSharedReadBytes = 256 * 1024;
constexpr std::size_t kMostReadParts = 8;

}  // namespace

HistoryText read_history_text(std::string_view bytes) {
    HistoryText out;
    const std::size_t helpers = std::min<std::size_t>(kMostReadParts, std::thread::hardware_concurrency());
    if (bytes.size() < kSharedReadBytes || helpers < 2) {
        read_history_lines(bytes, out);
        return out;
    }
    // Large files are cut into parts at line ends and the parts read side by side: the calling thread
    // and the worker pool take the next unread part until none is left; the caller then waits only for
    // the parts that workers have taken (they are running), so it never waits on a queued job.
    struct Shared {
        std::vector<std::string_view> parts;
        std::vector<HistoryText> read;
        std::atomic<std::size_t> next{0};
        std::mutex mutex;
        std::condition_variable done;
        std::size_t finished = 0;
        void work() {
            for (std::size_t i; (i = next.fetch_add(1)) < parts.size();) {
                read_history_lines(parts[i], read[i]);
                std::lock_guard lock(mutex);
                ++finished;
                done.notify_all();
            }
        }
    };
    auto shared = std::make_shared<Shared>();
    const std::size_t count = helpers * 2;
    for (std::size_t start = 0; start < bytes.size();) {
        std::size_t end = std::max(start + 1, bytes.size() * (shared->parts.size() + 1) / count);
        if (end >= bytes.size()) {
            end = bytes.size();
        } else {
            const std::size_t line_end = bytes.find('\n', end - 1);
            end = line_end == std::string_view::npos ? bytes.size() : line_end + 1;
        }
        shared->parts.push_back(bytes.substr(start, end - start));
        start = end;
    }
    shared->read.resize(shared->parts.size());
    for (std::size_t i = 1; i < helpers; ++i) core::run_on_worker([shared] { shared->work(); });
    shared->work();
    {
        std::unique_lock lock(shared->mutex);
        shared->done.wait(lock, [&] { return shared->finished == shared->parts.size(); });
    }
    std::size_t total = 0;
    for (const auto& part : shared->read) total += part.zibs.size();
    out.zibs.reserve(total);
    for (auto& part : shared->read) {
        std::move(part.zibs.begin(), part.zibs.end(), std::back_inserter(out.zibs));
        out.unreadable_lines = out.unreadable_lines || part.unreadable_lines;
    }
    return out;
}

std::expected<void, std::string> append_history(const Zib& zib) {
    std::string line = write_zib(zib);
    line += '\n';
    auto lock = core::lock_store(history_path());
    if (!lock) return write_failed(lock.error());
    int fd = core::file_io::open_read_append(history_path(), 0600);
    if (fd < 0) return write_failed(core::os_error_text(errno));
    // A last line cut short (no line feed) must not swallow this record.
    long long size = 0;
    char last = '\n';
    if (core::file_io::size_of(fd, size) == 0 && size > 0 && core::file_io::read_at(fd, &last, 1, size - 1) == 1 &&
        last != '\n')
        line.insert(line.begin(), '\n');
    int err = write_all(fd, line) ? 0 : errno;
    if (const int closed = core::file_io::close(fd); err == 0) err = closed;
    if (err != 0) return write_failed(core::os_error_text(err));
    return {};
}

std::vector<Zib> load_history() { return load().zibs; }

std::vector<Zib> recent_zibs(std::size_t n) {
    auto zibs = load_history();
    std::reverse(zibs.begin(), zibs.end());
    if (zibs.size() > n) zibs.resize(n);
    return zibs;
}

std::expected<void, std::string> save_history(const std::vector<Zib>& zibs) {
    auto lock = core::lock_store(history_path());
    if (!lock) return write_failed(lock.error());
    return rewrite(load(), zibs);
}

std::expected<std::vector<Zib>, std::string> delete_history(const std::vector<std::string>& ids) {
    auto lock = core::lock_store(history_path());
    if (!lock) return write_failed(lock.error());
    Loaded loaded = load();
    std::vector<Zib> kept;
    std::vector<Zib> removed;
    for (auto& zib : loaded.zibs) {
        bool hit = std::find(ids.begin(), ids.end(), zib.id) != ids.end();
        (hit ? removed : kept).push_back(std::move(zib));
    }
    if (auto written = rewrite(loaded, kept); !written) return std::unexpected(written.error());
    return removed;
}

std::expected<void, std::string> restore_history(std::vector<Zib> zibs) {
    auto lock = core::lock_store(history_path());
    if (!lock) return write_failed(lock.error());
    Loaded loaded = load();
    std::vector<Zib> all = std::move(loaded.zibs);
    loaded.zibs.clear();
    all.insert(all.end(), std::make_move_iterator(zibs.begin()), std::make_move_iterator(zibs.end()));
    std::stable_sort(all.begin(), all.end(), [](const Zib& a, const Zib& b) { return a.date < b.date; });
    all.erase(std::unique(all.begin(), all.end(), [](const Zib& a, const Zib& b) { return a.id == b.id; }), all.end());
    return rewrite(loaded, all);
}

}  // namespace tovik::history
