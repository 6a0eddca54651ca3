#include "account/sync_state.h"

#include <atomic>
#include <mutex>

#include "account/session.h"
#include "core/files.h"
#include "core/json.h"
#include "core/log.h"
#include "core/process_state.h"

namespace tovik::account {

namespace {

using core::Json;

constexpr std::string_view kFileName = "sync.json";

std::expected<std::optional<std::string>, std::string> read_text_or_null(const Json& value, std::string_view key) {
    if (value.is_null()) return std::nullopt;
    if (value.is_string()) return value.get<std::string>();
    return std::unexpected("`" + std::string(key) +
                           "`: " + core::json_type_error(core::json_describe(value), "a string or null"));
}

std::expected<core::SystemTime, std::string> read_time(const Json& value) {
    if (!value.is_string())
        return std::unexpected(core::json_type_error(core::json_describe(value), "an RFC 3339 time"));
    return core::parse_rfc3339(value.get_ref<const std::string&>());
}

std::expected<std::optional<core::SystemTime>, std::string> read_time_or_null(const Json& value) {
    if (value.is_null()) return std::nullopt;
    auto t = read_time(value);
    if (!t) return std::unexpected(t.error());
    return *t;
}

std::expected<std::map<std::string, core::SystemTime>, std::string> read_stamps(const Json& value) {
    if (!value.is_object())
        return std::unexpected("`stamps`: " + core::json_type_error(core::json_describe(value), "a map"));
    std::map<std::string, core::SystemTime> stamps;
    for (const auto& [key, at] : value.items()) {
        auto t = read_time(at);
        if (!t) return std::unexpected("`stamps." + key + "`: " + t.error());
        stamps[key] = *t;
    }
    return stamps;
}

// Puts one field, by its position in the record, from a value of the file.
std::expected<void, std::string> read_field(State& state, std::size_t field, const Json& value) {
    switch (field) {
        case 0: {
            auto id = read_text_or_null(value, "userId");
            if (!id) return std::unexpected(id.error());
            state.userId = std::move(*id);
            return {};
        }
        case 1: {
            auto stamps = read_stamps(value);
            if (!stamps) return std::unexpected(stamps.error());
            state.stamps = std::move(*stamps);
            return {};
        }
        case 2: {
            auto last = read_time_or_null(value);
            if (!last) return std::unexpected("`lastSync`: " + last.error());
            state.lastSync = *last;
            return {};
        }
        default: {
            auto cursor = read_text_or_null(value, "cursor");
            if (!cursor) return std::unexpected(cursor.error());
            state.cursor = std::move(*cursor);
            return {};
        }
    }
}

constexpr std::string_view kFields[] = {"userId", "stamps", "lastSync", "cursor"};

// ---- the shared slot ----

struct Slot {
    std::mutex mutex;
    std::optional<State> state;  // none: not loaded yet
    bool keep_bad = false;       // the file held something unreadable: copy it aside before the first save
    bool never_write = false;    // the file exists but could not be read: it is never written over
    core::FileStamp stamp;       // sync.json as this process last read or wrote it
    std::atomic<std::uint64_t> resets{0};
};

Slot& slot() {
    static Slot* s = new Slot();  // never destroyed: the sync threads may use it until the process ends
    return *s;
}

core::fs::path file_path() { return core::data_dir() / kFileName; }

// Loads sync.json on first use and again whenever another process has rewritten it since this one
// last read or wrote it. The caller holds the sync lock and the file lock.
void load_locked(Slot& s) {
    const auto path = file_path();
    if (s.state && core::file_stamp(path) == s.stamp) return;
    s.state = State{};
    s.keep_bad = false;
    s.never_write = false;
    s.stamp = core::file_stamp(path);
    const auto file = core::read_store_file(path, kMaxSyncStateBytes);
    switch (file.state) {
        case core::StoreFileState::Missing:
            return;
        case core::StoreFileState::Unreadable:
            s.never_write = true;
            return;
        case core::StoreFileState::TooLarge:
            s.keep_bad = true;
            return;
        case core::StoreFileState::Read:
            break;
    }
    if (auto read = read_sync_state(file.bytes)) {
        s.state = std::move(*read);
    } else {
        s.keep_bad = true;
    }
}

// Writes the record; the error says why nothing was written. The caller holds both locks.
std::expected<void, std::string> save_locked(Slot& s) {
    if (s.never_write) return std::unexpected(std::string("it exists but can't be read"));
    const auto path = file_path();
    if (s.keep_bad) {
        if (auto kept = core::keep_bad_copy(path); !kept) return kept;  // nothing the user had is written over
        s.keep_bad = false;
    }
    if (auto written = core::write_file(path, write_sync_state(*s.state)); !written) return written;
    s.stamp = core::file_stamp(path);
    return {};
}

}  // namespace

std::expected<State, std::string> read_sync_state(std::string_view bytes) {
    core::JsonReadOptions options;
    options.refuse_repeated_top_keys = true;
    auto value = core::json_from_slice(bytes, options);
    if (!value) return std::unexpected(value.error());
    State state;
    if (value->is_object()) {
        for (std::size_t field = 0; field < std::size(kFields); ++field) {
            auto it = value->find(kFields[field]);
            if (it == value->end()) continue;
            if (auto read = read_field(state, field, *it); !read) return std::unexpected(read.error());
        }
        return state;
    }
    if (value->is_array()) {
        if (value->size() > std::size(kFields))
            return std::unexpected(std::string("invalid length, expected at most 4 elements"));
        for (std::size_t field = 0; field < value->size(); ++field) {
            if (auto read = read_field(state, field, (*value)[field]); !read) return std::unexpected(read.error());
        }
        return state;
    }
    return std::unexpected(core::json_type_error(core::json_describe(*value), "struct State"));
}

std::string write_sync_state(const State& state) {
    core::OrderedJson out = core::OrderedJson::object();
    out["userId"] = state.userId ? core::OrderedJson(*state.userId) : core::OrderedJson();
    core::OrderedJson stamps = core::OrderedJson::object();
    for (const auto& [key, at] : state.stamps) stamps[key] = core::format_utc_rfc3339_exact(at);
    out["stamps"] = std::move(stamps);
    out["lastSync"] =
        state.lastSync ? core::OrderedJson(core::format_utc_rfc3339_exact(*state.lastSync)) : core::OrderedJson();
    out["cursor"] = state.cursor ? core::OrderedJson(*state.cursor) : core::OrderedJson();
    return core::json_pretty(out);
}

void with_sync_state(const std::function<void(State&)>& work) {
    Slot& s = slot();
    std::expected<void, std::string> saved;
    {
        std::lock_guard lock(s.mutex);
        // Across processes too: another program on this data folder (a second start's commands, the
        // test tools) changes sync.json only between our steps, never inside one.
        auto file_lock = core::lock_store(file_path());
        load_locked(s);
        work(*s.state);
        saved = file_lock ? save_locked(s) : std::unexpected(file_lock.error());
    }
    if (!saved) core::log_line("sync: couldn't save sync.json (" + saved.error() + ")");
}

std::uint64_t sync_state_resets() { return slot().resets.load(); }

void reset_sync_state() {
    with_sync_state([](State& state) {
        state = State{};
        slot().resets.fetch_add(1);
    });
    set_last_sync(std::nullopt);
}

namespace {

// A program that starts again reads sync.json anew.
void forget_sync_state() {
    Slot& s = slot();
    std::lock_guard lock(s.mutex);
    s.state.reset();
    s.keep_bad = false;
    s.never_write = false;
    s.stamp = {};
}

[[maybe_unused]] const bool kForgetSyncState =
    core::register_process_state(core::ProcessState::Stores, forget_sync_state);

}  // namespace

}  // namespace tovik::account
