#include "todos/todo_store.h"

#include <algorithm>
#include <cerrno>

#include "core/file_io.h"
#include "core/files.h"
#include "core/process_state.h"

namespace tovik::todos {

namespace {

constexpr std::size_t kMaxStoreBytes = 32u << 20;  // a larger todos.json counts as unreadable

enum class FileState { Fine, Unreadable, Blocked };

struct StoreState {
    std::mutex mutex;
    std::optional<Stored> cached;
    core::fs::path path;    // the todos.json the cache came from
    core::FileStamp stamp;  // todos.json when this process last read or wrote it
    // Unreadable: its bytes are copied aside before the first write. Blocked: it exists but can't be
    // opened, so it is never written over.
    FileState file_state = FileState::Fine;
};

StoreState& state() {
    static StoreState* s = new StoreState();  // never freed: pass threads may outlive main
    return *s;
}

struct Loaded {
    Stored stored;
    FileState file_state = FileState::Fine;
};

// A missing file is Fine and empty, so the first save creates it. Too large or unparsable bytes
// give Unreadable, which still allows a save once a copy is kept; a file that can't be opened
// gives Blocked, which doesn't.
Loaded read_store_file(const core::fs::path& path) {
    const core::StoreFile file = core::read_store_file(path, kMaxStoreBytes);
    if (file.state == core::StoreFileState::Missing) return {};
    if (file.state == core::StoreFileState::TooLarge) return {{}, FileState::Unreadable};
    if (file.state == core::StoreFileState::Unreadable) return {{}, FileState::Blocked};
    auto stored = read_stored(file.bytes);
    if (!stored) return {{}, FileState::Unreadable};
    return {std::move(*stored), FileState::Fine};
}

// Loads on first use (or for another data folder), reloads after another process rewrote the file.
void ensure_loaded(StoreState& s) {
    const core::fs::path path = core::data_dir() / "todos.json";
    if (s.cached && s.path == path) {
        // An unchanged stamp keeps the cache, including changes that a failed save left in memory;
        // another process's rewrite replaces them.
        if (core::file_stamp(path) == s.stamp) return;
        Loaded loaded = read_store_file(path);
        s.cached = std::move(loaded.stored);
        s.file_state = loaded.file_state;
        s.stamp = core::file_stamp(path);
        return;
    }
    Loaded loaded = read_store_file(path);
    // Prunes in memory only; the file shrinks at the next save. With kTodoKeep at 14 days, a to-do
    // done 15 days ago goes and an open one of any age stays.
    retain_todos_since(loaded.stored.items, core::now() - kTodoKeep);
    s.cached = std::move(loaded.stored);
    s.path = path;
    s.file_state = loaded.file_state;
    s.stamp = core::file_stamp(path);
}

// An empty result can mean absent, null or a wrong type; the last also fills error, so the caller
// must look at error and not at the result.
std::optional<std::string> optional_text(const core::Json& object, const char* key, std::string& error) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) {
        error = std::string(key) + ": " + core::json_type_error(core::json_describe(*it), "a string");
        return std::nullopt;
    }
    return it->get<std::string>();
}

core::OrderedJson time_json(const std::optional<core::SystemTime>& t) {
    return t ? core::OrderedJson(core::format_utc_rfc3339_exact(*t)) : core::OrderedJson(nullptr);
}

core::OrderedJson text_json(const std::optional<std::string>& text) {
    return text ? core::OrderedJson(*text) : core::OrderedJson(nullptr);
}

}  // namespace

std::string_view todo_kind_name(TodoKind kind) { return kind == TodoKind::Reply ? "reply" : "promise"; }

core::OrderedJson todo_to_json(const Todo& t) {
    core::OrderedJson j = core::OrderedJson::object();
    j["id"] = t.id;
    j["zibId"] = t.zibId;
    j["kind"] = todo_kind_name(t.kind);
    j["title"] = t.title;
    j["said"] = t.said;
    j["app"] = t.app;
    j["bundleID"] = t.bundleID;
    j["person"] = text_json(t.person);
    j["due"] = time_json(t.due);
    j["timed"] = t.timed;
    j["created"] = core::format_utc_rfc3339_exact(t.created);
    j["done"] = time_json(t.done);
    j["dismissed"] = t.dismissed;
    j["googleTask"] = text_json(t.googleTask);
    j["calendarLink"] = text_json(t.calendarLink);
    j["reminded"] = t.reminded;
    return j;
}

std::expected<Todo, std::string> todo_from_json(const core::Json& value) {
    if (!value.is_object()) return std::unexpected(core::json_type_error(core::json_describe(value), "a to-do"));
    Todo t;
    // The first error wins: the helpers below do nothing once it is set, so the rest of the
    // function runs through without effect and the message names the first bad field.
    std::string error;
    auto text = [&](const char* key, std::string& out) {
        if (!error.empty()) return;
        auto it = value.find(key);
        if (it == value.end()) {
            error = std::string("missing field `") + key + "`";
        } else if (!it->is_string()) {
            error = std::string(key) + ": " + core::json_type_error(core::json_describe(*it), "a string");
        } else {
            out = it->get<std::string>();
        }
    };
    auto flag = [&](const char* key, bool& out) {
        if (!error.empty()) return;
        auto it = value.find(key);
        if (it == value.end()) return;
        if (!it->is_boolean()) {
            error = std::string(key) + ": " + core::json_type_error(core::json_describe(*it), "a boolean");
        } else {
            out = it->get<bool>();
        }
    };
    auto moment = [&](const char* key, bool required) -> std::optional<core::SystemTime> {
        if (!error.empty()) return std::nullopt;
        auto it = value.find(key);
        if (it == value.end() || (!required && it->is_null())) {
            if (required) error = std::string("missing field `") + key + "`";
            return std::nullopt;
        }
        if (!it->is_string()) {
            error = std::string(key) + ": " + core::json_type_error(core::json_describe(*it), "a time");
            return std::nullopt;
        }
        auto parsed = core::parse_rfc3339(it->get<std::string>());
        if (!parsed) {
            error = std::string(key) + ": " + parsed.error();
            return std::nullopt;
        }
        return *parsed;
    };
    std::string kind;
    text("id", t.id);
    text("zibId", t.zibId);
    text("kind", kind);
    // Without this check a missing kind would be reported as an unknown kind "" instead.
    if (error.empty()) {
        if (kind == "promise") {
            t.kind = TodoKind::Promise;
        } else if (kind == "reply") {
            t.kind = TodoKind::Reply;
        } else {
            error = "unknown to-do kind \"" + kind + "\"";
        }
    }
    text("title", t.title);
    text("said", t.said);
    text("app", t.app);
    text("bundleID", t.bundleID);
    // optional_text doesn't look at an earlier error and could overwrite it, hence the check
    // before each call.
    if (error.empty()) t.person = optional_text(value, "person", error);
    t.due = moment("due", false);
    flag("timed", t.timed);
    auto created = moment("created", true);
    if (created) t.created = *created;
    t.done = moment("done", false);
    flag("dismissed", t.dismissed);
    if (error.empty()) t.googleTask = optional_text(value, "googleTask", error);
    if (error.empty()) t.calendarLink = optional_text(value, "calendarLink", error);
    flag("reminded", t.reminded);
    if (!error.empty()) return std::unexpected(error);
    return t;
}

std::string write_stored(const Stored& stored) {
    core::OrderedJson top = core::OrderedJson::object();
    top["items"] = core::OrderedJson::array();
    for (const auto& t : stored.items) top["items"].push_back(todo_to_json(t));
    top["backfilled"] = stored.backfilled;
    return core::json_pretty(top);
}

std::expected<Stored, std::string> read_stored(std::string_view bytes) {
    auto value = core::json_store_object(bytes, "a to-do store");
    if (!value) return std::unexpected(value.error());
    Stored stored;
    auto items = core::json_store_items(*value, "items", todo_from_json);
    if (!items) return std::unexpected(items.error());
    stored.items = std::move(*items);
    if (auto it = value->find("backfilled"); it != value->end()) {
        if (!it->is_boolean())
            return std::unexpected("backfilled: " + core::json_type_error(core::json_describe(*it), "a boolean"));
        stored.backfilled = it->get<bool>();
    }
    return stored;
}

void retain_todos_since(std::vector<Todo>& todos, core::SystemTime cutoff) {
    std::erase_if(todos, [&](const Todo& t) {
        // Comes first, because an open to-do has no done time and would otherwise be judged by its
        // created time and dropped when old.
        if (t.open()) return false;
        return t.done.value_or(t.created) <= cutoff;
    });
}

TodoLock::TodoLock() : lock_(state().mutex) {
    const auto lock_path = core::data_dir() / "todos.lock";
    file_lock_ = core::file_io::open_lock_file(lock_path);
    if (file_lock_ >= 0) core::file_io::lock_exclusive(file_lock_);
    ensure_loaded(state());
}

TodoLock::~TodoLock() {
    // The body runs before lock_ is destroyed, so the file lock is gone before another thread here
    // gets the mutex.
    if (file_lock_ >= 0) core::file_io::close(file_lock_);  // closing releases the lock
}

// The constructor has filled the cache, so it is never empty here. The reference must not be used
// after the lock ends.
Stored& TodoLock::stored() { return *state().cached; }

TodoLock lock_todos() { return TodoLock(); }

std::vector<Todo> load_todos() {
    TodoLock lock;
    return lock.stored().items;
}

// The temporary lives to the end of the full expression, so the lock covers the whole save.
std::expected<void, std::string> save_todos() { return TodoLock().save(); }

std::expected<void, std::string> TodoLock::save() {
    StoreState& s = state();
    if (s.file_state == FileState::Blocked) {
        return std::unexpected("couldn't save todos.json (it exists but can't be read)");
    }
    if (file_lock_ < 0) return std::unexpected(std::string("couldn't save todos.json (todos.lock can't be opened)"));
    // What the user had is kept aside before it is replaced; when no copy can be kept nothing is written.
    if (s.file_state == FileState::Unreadable) {
        if (auto kept = core::keep_bad_copy(s.path); !kept)
            return std::unexpected("couldn't save todos.json (" + kept.error() + ")");
    }
    auto written = core::write_file(s.path, write_stored(*s.cached));
    if (!written) return std::unexpected("couldn't save todos.json (" + written.error() + ")");
    // The bad bytes are now replaced, so later saves make no more copies. The stamp is taken with
    // the file lock still held, so ensure_loaded doesn't take this write for another process's.
    s.file_state = FileState::Fine;
    s.stamp = core::file_stamp(s.path);
    return {};
}

// `change` runs with the store lock held, so it must not call load_todos, save_todos or anything
// else that takes it. The copy is made after it has run. On a save error the cache stays changed
// although the caller gets the error.
TodoChange change_todo(std::string_view id, const std::function<void(Todo&)>& change) {
    std::optional<Todo> changed;
    TodoLock lock;
    auto& items = lock.stored().items;
    auto it = std::ranges::find_if(items, [&](const Todo& t) { return t.id == id; });
    if (it != items.end()) {
        change(*it);
        changed = *it;
    }
    if (auto saved = lock.save(); !saved) return std::unexpected(saved.error());
    return changed;
}

TodoChange mark_todo_reminded(std::string_view id) {
    return change_todo(id, [](Todo& t) { t.reminded = true; });
}

TodoChange complete_todo_now(std::string_view id) {
    const auto now = core::now();
    return change_todo(id, [&](Todo& t) { t.done = now; });
}

TodoChange snooze_todo(std::string_view id, date::local_days day) {
    const auto due = core::local_time_on(day, std::chrono::hours(10));
    return change_todo(id, [&](Todo& t) {
        t.due = due;
        t.timed = false;
        // Cleared so that a to-do already marked as reminded can come up again for the new day.
        t.reminded = false;
    });
}

namespace {

// A program that starts again loads todos.json anew.
void forget_todo_store() {
    StoreState& s = state();
    std::lock_guard lock(s.mutex);
    s.cached.reset();
    s.path.clear();
    s.stamp = {};
    s.file_state = FileState::Fine;
}

[[maybe_unused]] const bool kForgetTodoStore =
    core::register_process_state(core::ProcessState::Stores, forget_todo_store);

}  // namespace

}  // namespace tovik::todos
