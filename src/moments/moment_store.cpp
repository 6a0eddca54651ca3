/*
 * Keeps the moments in memory and mirrors them to moments.json. A store operation builds a Frame,
 * which takes both locks and brings the cache up to date, then works on the cached record and
 * writes it back through save(); the locks go with the Frame. read_stored and write_stored are the
 * two directions of the file's JSON, with moment_from_json checking each record. A file that
 * doesn't read leaves an empty cache and a mark in StoreState, from which save() decides whether
 * it may write.
 */
#include "moments/moment_store.h"

#include <algorithm>
#include <mutex>

#include "core/files.h"
#include "core/json_writer.h"
#include "core/log.h"
#include "core/process_state.h"

namespace tovik::moments {

std::atomic<bool> scan_running{false};

namespace {

constexpr std::size_t kMaxStoreBytes = 32u << 20;  // a larger moments.json counts as invalid

// One key of a moment: reads the value into the record, or answers why it can't.
using FieldError = std::optional<std::string>;

FieldError type_error(std::string_view key, const core::Json& value, std::string_view expected) {
    return std::string(key) + ": " + core::json_type_error(core::json_describe(value), expected);
}

FieldError read_text(std::string_view key, const core::Json& value, std::string& out) {
    if (!value.is_string()) return type_error(key, value, "a string");
    out = value.get<std::string>();
    return std::nullopt;
}

FieldError read_time(std::string_view key, const core::Json& value, core::SystemTime& out) {
    if (!value.is_string()) return type_error(key, value, "a time");
    auto parsed = core::parse_rfc3339(value.get<std::string>());
    if (!parsed) return std::string(key) + ": " + parsed.error();
    out = *parsed;
    return std::nullopt;
}

// Sources are appended and drafts are added to the map, so the record must be a fresh one, as in
// moment_from_json.
FieldError read_field(const std::string& key, const core::Json& value, Moment& m) {
    if (key == "id") return read_text(key, value, m.id);
    if (key == "title") return read_text(key, value, m.title);
    if (key == "facts") return read_text(key, value, m.facts);
    if (key == "why") return read_text(key, value, m.why);
    if (key == "kind") return read_text(key, value, m.kind);
    if (key == "angle") return read_text(key, value, m.angle);
    if (key == "found") return read_time(key, value, m.found);
    if (key == "sources") {
        if (!value.is_array()) return type_error(key, value, "a sequence");
        for (const auto& source : value) {
            std::string id;
            if (auto bad = read_text(key, source, id)) return bad;
            m.sources.push_back(std::move(id));
        }
        return std::nullopt;
    }
    if (key == "drafts") {
        if (!value.is_object()) return type_error(key, value, "a map");
        for (const auto& [platform, text] : value.items()) {
            // The map entry is created before its text is checked; that does no harm, since an
            // error makes moment_from_json drop the whole record.
            if (auto bad = read_text(key, text, m.drafts[platform])) return bad;
        }
        return std::nullopt;
    }
    if (key == "posted") {
        // write_time writes null for a moment that isn't posted, so null has to read back as none.
        if (value.is_null()) return std::nullopt;
        core::SystemTime at;
        if (auto bad = read_time(key, value, at)) return bad;
        m.posted = at;
        return std::nullopt;
    }
    if (key == "dismissed") {
        if (!value.is_boolean()) return type_error(key, value, "a boolean");
        m.dismissed = value.get<bool>();
    }
    return std::nullopt;  // unknown keys are skipped
}

// Everything here is guarded by the mutex. cached is empty until the first Frame and again after
// forget_moment_store.
struct StoreState {
    std::mutex mutex;
    std::optional<Stored> cached;
    core::fs::path path;                    // the moments.json the cache came from
    core::FileStamp stamp;                  // that file when this process last read or wrote it
    bool invalid = false;                   // its bytes did not read: copied aside before the first write
    std::optional<std::string> unreadable;  // it exists but can't be opened: never written over
};

StoreState& state() {
    static StoreState* s = new StoreState();  // never freed: the "moments" thread may outlive main
    return *s;
}

// Needs the mutex held and s.path set. Whatever happens to the file, cached ends up holding a
// record, which Frame::stored() relies on; a file in none of the states tested here gives an empty
// store without a mark.
void load_file(StoreState& s) {
    Stored stored;
    s.invalid = false;
    s.unreadable.reset();
    auto file = core::read_store_file(s.path, kMaxStoreBytes);
    if (file.state == core::StoreFileState::Unreadable) s.unreadable = file.error;
    if (file.state == core::StoreFileState::TooLarge) s.invalid = true;
    if (file.state == core::StoreFileState::Read) {
        auto read = read_stored(file.bytes);
        if (read) {
            stored = std::move(*read);
        } else {
            // The reason is dropped; only the mark stays, so that save() keeps a copy of the bytes
            // before replacing them.
            s.invalid = true;
        }
    }
    s.cached = std::move(stored);
    s.stamp = core::file_stamp(s.path);
}

// The store lock: the in-process mutex, then the lock file against other processes; loads on first
// use (with retention) and again after another process rewrote the file (without).
class Frame {
public:
    // A lock file that can't be taken doesn't stop the operation: it goes on with the cached
    // record, and save() reports the error instead of writing.
    Frame() : lock_(state().mutex), file_lock_(core::lock_store(core::data_dir() / "moments.json")) {
        StoreState& s = state();
        const core::fs::path path = core::data_dir() / "moments.json";
        // Comparing the path as well means that a changed data directory loads its own file
        // instead of getting the old cache written into it.
        if (!s.cached || s.path != path) {
            s.path = path;
            load_file(s);
            retain_moments(s.cached->items, core::now());
        } else if (core::file_stamp(path) != s.stamp) {
            // The file wins over the cache: a change that an earlier save() failed to write is
            // lost with the old copy.
            load_file(s);
        }
    }

    // The reference points into the shared cache, so it is good only while this Frame holds the
    // mutex.
    Stored& stored() { return *state().cached; }

    // Writes the cached record back, or says why it can't. After a failure the cache keeps its
    // change, so the next operation's save tries to write it again.
    std::expected<void, std::string> save() {
        StoreState& s = state();
        const auto failed = [](const std::string& why) {
            return std::unexpected("couldn't save moments.json (" + why + ")");
        };
        if (!file_lock_) return failed(file_lock_.error());
        if (s.unreadable) return failed("it exists but can't be read: " + *s.unreadable);
        // The copy comes before the write, and when it fails nothing is written. The mark is
        // cleared only after a successful write, so a failed one leads to another copy next time.
        if (s.invalid) {
            if (auto kept = core::keep_bad_copy(s.path); !kept) return failed(kept.error());
        }
        if (auto written = core::write_file(s.path, write_stored(*s.cached)); !written) return failed(written.error());
        s.invalid = false;
        // Taking the stamp of our own write keeps the next Frame from reading it as another
        // process's rewrite.
        s.stamp = core::file_stamp(s.path);
        return {};
    }

    // save() for a lookup: a failure is only logged.
    void save_logged() {
        if (auto saved = save(); !saved) core::log_line("moments: " + saved.error());
    }

private:
    // The order of these two members matters: the mutex is taken before the lock file, and on
    // destruction the lock file is released first.
    std::unique_lock<std::mutex> lock_;
    std::expected<core::StoreLock, std::string> file_lock_;
};

// The pointer goes into stored.items, so it must not be used after the vector grows or the Frame
// ends. With duplicate ids the earliest one wins.
Moment* first_with_id(Stored& stored, std::string_view id) {
    auto it = std::ranges::find_if(stored.items, [&](const Moment& m) { return m.id == id; });
    return it == stored.items.end() ? nullptr : &*it;
}

void write_time(core::JsonWriter& json, const std::optional<core::SystemTime>& at) {
    at ? json.text(core::format_utc_rfc3339_exact(*at)) : json.null();
}

// Writes just the "items" key and its array; the caller opens and closes the object, which lets
// the file and the page's list share it.
void write_moments(core::JsonWriter& json, const std::vector<Moment>& moments) {
    json.key("items").begin_array();
    for (const auto& m : moments) write_moment(json, m);
    json.end_array();
}

}  // namespace

void write_moment(core::JsonWriter& json, const Moment& m) {
    json.begin_object();
    json.key("id").text(m.id);
    json.key("title").text(m.title);
    json.key("facts").text(m.facts);
    json.key("why").text(m.why);
    json.key("kind").text(m.kind);
    json.key("sources").begin_array();
    for (const auto& source : m.sources) json.text(source);
    json.end_array();
    json.key("angle").text(m.angle);
    json.key("drafts").begin_object();
    for (const auto& [platform, text] : m.drafts) json.key(platform).text(text);
    json.end_object();
    json.key("found").text(core::format_utc_rfc3339_exact(m.found));
    json.key("posted");
    write_time(json, m.posted);
    json.key("dismissed").boolean(m.dismissed);
    json.end_object();
}

// Required keys are checked before any value is read, so a record with a number as title and no
// why fails with "missing field `why`", not with the type error.
std::expected<Moment, std::string> moment_from_json(const core::Json& value) {
    if (!value.is_object()) return std::unexpected(core::json_type_error(core::json_describe(value), "a moment"));
    for (const char* key : {"id", "title", "why", "kind", "sources", "found"}) {
        if (!value.contains(key)) return std::unexpected(std::string("missing field `") + key + "`");
    }
    Moment m;
    for (const auto& [key, field] : value.items()) {
        if (auto bad = read_field(key, field, m)) return std::unexpected(*bad);
    }
    return m;
}

std::string write_stored(const Stored& stored) {
    std::string out;
    core::JsonWriter json(out, core::JsonWriter::Layout::Pretty);
    json.begin_object();
    write_moments(json, stored.items);
    json.key("lastScan");
    write_time(json, stored.lastScan);
    json.end_object();
    return out;
}

std::expected<Stored, std::string> read_stored(std::string_view bytes) {
    auto value = core::json_store_object(bytes, "a moments store");
    if (!value) return std::unexpected(value.error());
    Stored stored;
    auto items = core::json_store_items(*value, "items", moment_from_json);
    if (!items) return std::unexpected(items.error());
    stored.items = std::move(*items);
    // A missing lastScan and a null one both read as none, that is, never scanned.
    if (auto it = value->find("lastScan"); it != value->end() && !it->is_null()) {
        core::SystemTime at;
        if (auto bad = read_time("lastScan", *it, at)) return std::unexpected(*bad);
        stored.lastScan = at;
    }
    return stored;
}

std::string write_moment_list(const MomentList& list) {
    std::string out;
    core::JsonWriter json(out);
    json.begin_object();
    write_moments(json, list.items);
    json.key("finding").boolean(list.finding);
    json.end_object();
    return out;
}

// The limit itself is already too late: an open moment is kept until just before exactly 14 days
// (1,209,600 seconds) after found. posted is tested first, so a moment both posted and dismissed
// counts its 30 days from the posting.
void retain_moments(std::vector<Moment>& moments, core::SystemTime now) {
    std::erase_if(moments, [&](const Moment& m) {
        const core::SystemTime limit = m.posted      ? *m.posted + kClosedKeep
                                       : m.dismissed ? m.found + kClosedKeep
                                                     : m.found + kOpenKeep;
        return now >= limit;
    });
}

// The open moments are copied out and the copy is sorted, so the stored order stays as it was.
MomentList list_moments() {
    MomentList list;
    Frame frame;
    std::ranges::copy_if(frame.stored().items, std::back_inserter(list.items),
                         [](const Moment& m) { return m.open(); });
    // Saving after a mere read is what brings the removals made by retain_moments to the disk.
    frame.save_logged();
    std::ranges::stable_sort(list.items, std::greater<>(), &Moment::found);
    list.finding = scan_running.load();
    return list;
}

// Answers a copy, which stays valid once the locks are gone. A failed save doesn't take the moment
// away; the caller gets both results.
MomentLookup look_up_moment(std::string_view id) {
    MomentLookup found;
    Frame frame;
    if (const Moment* m = first_with_id(frame.stored(), id)) found.moment = *m;
    found.saved = frame.save();
    return found;
}

std::optional<Moment> find_moment(std::string_view id) {
    MomentLookup found = look_up_moment(id);
    if (!found.saved) core::log_line("moments: " + found.saved.error());
    return std::move(found.moment);
}

// Replaces an earlier draft for the same platform. Success only means that the save went well, not
// that the id was found.
std::expected<void, std::string> store_moment_draft(std::string_view id, std::string_view platform,
                                                    std::string_view text) {
    Frame frame;
    if (Moment* m = first_with_id(frame.stored(), id)) m->drafts[std::string(platform)] = std::string(text);
    return frame.save();
}

// The angle comes first because it clears the drafts: an update with a new angle and a draft for
// "x" leaves just that new draft, whatever was there before. Giving false for posted or dismissed
// changes nothing, so neither can be undone here.
std::expected<void, std::string> update_moment(std::string_view id, const MomentUpdate& update) {
    Frame frame;
    if (Moment* m = first_with_id(frame.stored(), id)) {
        if (update.angle) {
            m->angle = *update.angle;
            m->drafts.clear();
        }
        if (update.platform && update.draft) m->drafts[*update.platform] = *update.draft;
        // Posting again moves the time, and with it the start of the 30 days it is kept.
        if (update.posted.value_or(false)) m->posted = core::now();
        if (update.dismissed.value_or(false)) m->dismissed = true;
    }
    return frame.save();
}

// A full copy lets the scan spend its model call on it without holding the store.
Stored scan_snapshot() {
    Frame frame;
    Stored copy = frame.stored();
    frame.save_logged();
    return copy;
}

// Appends to what is stored now, not to the scan's snapshot, so drafts and dismissals made while
// the model was working are kept. An empty list still moves lastScan.
std::expected<void, std::string> finish_scan(const std::vector<Moment>& found) {
    Frame frame;
    auto& items = frame.stored().items;
    items.insert(items.end(), found.begin(), found.end());
    frame.stored().lastScan = core::now();
    return frame.save();
}

namespace {

// A program that starts again loads moments.json anew.
void forget_moment_store() {
    // Only memory is reset, so the mutex is enough and the lock file isn't needed. With cached
    // empty, the next Frame loads the file and applies retention as on a first start.
    StoreState& s = state();
    std::lock_guard lock(s.mutex);
    s.cached.reset();
    s.path.clear();
    s.stamp = {};
    s.invalid = false;
    s.unreadable.reset();
}

// The constant exists for its initialiser, which registers the reset during static initialisation;
// its value is never read.
[[maybe_unused]] const bool kForgetMomentStore =
    core::register_process_state(core::ProcessState::Stores, forget_moment_store);

}  // namespace

}  // namespace tovik::moments
