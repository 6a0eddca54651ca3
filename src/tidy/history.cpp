/*
 * Keeps dictation-style records as JSON text, one object per line, in history.jsonl under the data
 * directory. append_history adds a line at the end, while delete_history and restore_history load
 * the whole file, change the list and write it back under the same mutex. Loading skips lines that
 * do not read as records but remembers that they existed, and rewrite uses those flags to decide
 * whether to leave the file alone or copy it aside first. new_zib only builds a record; storing it
 * is a separate call.
 */
#include "tidy/history.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <mutex>

#include "core/crypto.h"
#include "core/files.h"
#include "core/time.h"

namespace tovik::tidy {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kExpectText = "a string";
constexpr std::string_view kExpectNumber = "f64";
constexpr std::string_view kExpectRecord = "struct Zib";

// Held by every writer (append and read-change-rewrite) so that an append can't land between a
// rewrite's read and its write and be lost. Readers don't take it: rewrites replace the file whole.
std::mutex g_write_mutex;

fs::path history_path() { return core::data_dir() / "history.jsonl"; }

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool valid_utf8(std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const auto* end = p + s.size();
    while (p < end) {
        unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int n;
        // Bounds for the second byte only. The lead bytes E0, ED, F0 and F4 narrow them, which is
        // what shuts out overlong forms, surrogates and values past U+10FFFF; later bytes take the
        // full 80 to BF.
        unsigned char lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            n = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            n = 2;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            n = 3;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        } else {
            return false;
        }
        // The sequence needs n + 1 bytes. With E2 82 at the end, n is 2 and 2 bytes remain, so the
        // text is refused before p[2] is read past the end.
        if (end - p <= n) return false;
        if (p[1] < lo || p[1] > hi) return false;
        for (int i = 2; i <= n; ++i)
            if (p[i] < 0x80 || p[i] > 0xBF) return false;
        p += n + 1;
    }
    return true;
}

// What a read of the file found.
struct Loaded {
    std::vector<Zib> zibs;
    bool unreadable_lines = false;  // the file held text that did not read as records (or not UTF-8)
    bool unreadable_file = false;   // the file exists but could not be read at all
};

// Takes no lock, so callers already holding g_write_mutex can use it; the mutex is not recursive.
Loaded load() {
    Loaded out;
    const fs::path path = history_path();
    auto bytes = core::read_file(path);
    if (!bytes) {
        std::error_code ec;
        // Only a path known to be absent counts as an empty history. A dangling link or a failed
        // status query counts as unreadable, which keeps rewrite from replacing it.
        out.unreadable_file = fs::symlink_status(path, ec).type() != fs::file_type::not_found;
        return out;
    }
    if (!valid_utf8(*bytes)) {
        // No record is taken from such a file, but the flag makes rewrite copy it aside before
        // replacing it.
        out.unreadable_lines = !bytes->empty();
        return out;
    }
    std::string_view text = *bytes;
    while (!text.empty()) {
        auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // The npos case needs its own branch: npos + 1 wraps to 0, which would yield the same text
        // again and loop forever. A final line feed leaves text empty, so it adds no extra line.
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (auto zib = read_zib_line(line))
            out.zibs.push_back(std::move(*zib));
        else
            out.unreadable_lines = true;
    }
    return out;
}

// Every record ends in a line feed, so a later append starts on a line of its own. An empty list
// gives an empty file.
std::string history_text(const std::vector<Zib>& zibs) {
    std::string buffer;
    for (const auto& zib : zibs) {
        buffer += write_zib(zib);
        buffer += '\n';
    }
    return buffer;
}

// Rewrites the file from what `loaded` read; the caller holds g_write_mutex. A file that could not be
// read is left as it is; one with unreadable lines is first copied aside to history.jsonl.bad.
void rewrite(const Loaded& loaded, const std::vector<Zib>& zibs) {
    if (loaded.unreadable_file) return;
    const fs::path path = history_path();
    if (loaded.unreadable_lines) core::keep_bad_copy(path);
    (void)core::write_file(path, history_text(zibs));
}

// Writes everything with one write(2) where the system allows, retrying the rest after a short write.
void write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        // Interrupted before anything was written, so the same bytes are tried again. Any other
        // error, or a write of 0 bytes, ends the loop and drops the rest.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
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
    // Keeps one decimal: 12.34 becomes 123.4, then 123, then 12.3, while 12.25 becomes 122.5, then
    // 123, and also gives 12.3.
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
    // An absent value is written as null, which zib_from_json reads back as absent.
    out["seconds"] = zib.seconds ? core::json_number(*zib.seconds) : core::OrderedJson(nullptr);
    return out;
}

std::string write_zib(const Zib& zib) { return core::json_compact(zib_to_json(zib)); }

std::expected<Zib, std::string> zib_from_json(const core::Json& value) {
    if (!value.is_object()) return std::unexpected(core::json_type_error(core::json_describe(value), kExpectRecord));
    Zib zib;
    // Every key listed here is required, and the first one missing or of the wrong type is the
    // error returned. Adding a key makes stored lines without it unreadable, so load would skip
    // them and the next rewrite would leave them out. Keys not listed are ignored and are not
    // written back.
    const std::pair<const char*, std::string Zib::*> texts[] = {
        {"id", &Zib::id},       {"date", &Zib::date}, {"app", &Zib::app},
        {"bundleID", &Zib::bundleID}, {"style", &Zib::style}, {"raw", &Zib::raw},
        {"text", &Zib::text},   {"mic", &Zib::mic},   {"tidiedBy", &Zib::tidiedBy},
    };
    for (const auto& [key, member] : texts) {
        auto it = value.find(key);
        if (it == value.end()) return std::unexpected("missing field `" + std::string(key) + "`");
        if (!it->is_string()) return std::unexpected(core::json_type_error(core::json_describe(*it), kExpectText));
        zib.*member = it->get<std::string>();
    }
    // Unlike the texts, this may be missing or null; any other value that is not a number refuses
    // the record.
    if (auto it = value.find("seconds"); it != value.end() && !it->is_null()) {
        if (!it->is_number()) return std::unexpected(core::json_type_error(core::json_describe(*it), kExpectNumber));
        zib.seconds = it->get<double>();
    }
    return zib;
}

std::expected<Zib, std::string> read_zib_line(std::string_view line) {
    core::JsonReadOptions options;
    // A line that names a key twice is refused as a whole, instead of one of the two values being
    // picked.
    options.refuse_repeated_keys = true;
    auto value = core::json_from_slice(line, options);
    if (!value) return std::unexpected(value.error());
    return zib_from_json(*value);
}

void append_history(const Zib& zib) {
    std::string line = write_zib(zib);
    line += '\n';
    std::lock_guard lock(g_write_mutex);
    // O_APPEND puts each write at the current end of the file; reading is needed as well for the
    // pread below. The mode applies only when the file is created.
    int fd = ::open(history_path().c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    // A last line cut short (no line feed) must not swallow this record.
    struct stat st {};
    // Starts as a line feed so that an empty file, or a failed fstat or pread, adds no separator.
    // The separator goes into the same buffer as the record, so both are passed to one write.
    char last = '\n';
    if (::fstat(fd, &st) == 0 && st.st_size > 0 && ::pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n')
        line.insert(line.begin(), '\n');
    write_all(fd, line);
    ::close(fd);
}

std::vector<Zib> load_history() { return load().zibs; }

std::vector<Zib> recent_zibs(std::size_t n) {
    auto zibs = load_history();
    // Appends go to the end of the file, so reversing puts the latest line first.
    std::reverse(zibs.begin(), zibs.end());
    // The test matters because resize would otherwise pad a short list with blank records.
    if (zibs.size() > n) zibs.resize(n);
    return zibs;
}

void save_history(const std::vector<Zib>& zibs) {
    std::lock_guard lock(g_write_mutex);
    (void)core::write_file(history_path(), history_text(zibs));
}

// Returns the removed records in file order, in the form restore_history takes. Ids with no match
// are ignored, and every record sharing a listed id is removed.
std::vector<Zib> delete_history(const std::vector<std::string>& ids) {
    std::lock_guard lock(g_write_mutex);
    Loaded loaded = load();
    std::vector<Zib> kept;
    std::vector<Zib> removed;
    for (auto& zib : loaded.zibs) {
        bool hit = std::find(ids.begin(), ids.end(), zib.id) != ids.end();
        (hit ? removed : kept).push_back(std::move(zib));
    }
    // The records have been moved out of loaded by now; rewrite reads only its flags.
    rewrite(loaded, kept);
    return removed;
}

void restore_history(std::vector<Zib> zibs) {
    std::lock_guard lock(g_write_mutex);
    Loaded loaded = load();
    std::vector<Zib> all = std::move(loaded.zibs);
    all.insert(all.end(), std::make_move_iterator(zibs.begin()), std::make_move_iterator(zibs.end()));
    // Dates are compared as text, which follows time for stamps of the same UTC form. The sort is
    // stable, so on equal dates records from the file stay ahead of the restored ones.
    std::stable_sort(all.begin(), all.end(), [](const Zib& a, const Zib& b) { return a.date < b.date; });
    // Drops a record whose id equals that of the neighbour before it, so for a record restored
    // while still in the file, the file's copy is the one kept.
    all.erase(std::unique(all.begin(), all.end(), [](const Zib& a, const Zib& b) { return a.id == b.id; }),
              all.end());
    rewrite(loaded, all);
}

}  // namespace tovik::tidy
