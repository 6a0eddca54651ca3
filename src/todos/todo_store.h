// The to-do record, its JSON form and the to-do store (todos.json): one lock, a cached copy, pruning at
// the first load and a whole-file rewrite after every change.
#pragma once

#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <date/date.h>

#include "core/json.h"
#include "core/time.h"

namespace tovik::todos {

// "promise": something the user said they would do; "reply": an e-mail of theirs that waits on an answer.
enum class TodoKind { Promise, Reply };
std::string_view todo_kind_name(TodoKind kind);

struct Todo {
    std::string id;
    std::string zibId;
    TodoKind kind = TodoKind::Promise;
    std::string title;
    std::string said;
    std::string app;
    std::string bundleID;
    std::optional<std::string> person;
    std::optional<core::SystemTime> due;
    bool timed = false;  // due carries a time of day (else it holds 10:00 local on its day)
    core::SystemTime created;
    std::optional<core::SystemTime> done;
    bool dismissed = false;
    std::optional<std::string> googleTask;
    std::optional<std::string> calendarLink;  // may be empty: sent, but Google gave no link
    bool reminded = false;

    bool operator==(const Todo&) const = default;
    bool open() const { return !done && !dismissed; }
};

// The top record of todos.json.
struct Stored {
    std::vector<Todo> items;
    bool backfilled = false;
};

// The sixteen keys in declaration order; absent values as null; times in UTC with "Z".
core::OrderedJson todo_to_json(const Todo& todo);
// A missing required key, a wrong type or an unknown kind fails the record; unknown keys are skipped.
std::expected<Todo, std::string> todo_from_json(const core::Json& value);
// todos.json's bytes: two-blank indentation, no line break after the closing brace.
std::string write_stored(const Stored& stored);
// Strict: a repeated key, trailing data or one bad record fails the whole file.
std::expected<Stored, std::string> read_stored(std::string_view bytes);

// Drops every done or dismissed to-do whose done time (else its created time) is at or before cutoff.
// Open to-dos stay; the order is kept.
void retain_todos_since(std::vector<Todo>& todos, core::SystemTime cutoff);

// Done or dismissed to-dos older than this are pruned when the store is first loaded.
inline constexpr std::chrono::seconds kTodoKeep{1'209'600};

// The store lock: held for the life of the object, in this process (a mutex) and across processes (an
// exclusive flock on "todos.lock" in the data folder). The first lock of a process loads and prunes
// todos.json; a later one reloads it when another process has rewritten it. Not reentrant: a thread that
// holds one must not take another.
class TodoLock {
public:
    TodoLock();
    ~TodoLock();
    TodoLock(const TodoLock&) = delete;
    TodoLock& operator=(const TodoLock&) = delete;

    Stored& stored();
    // Writes the cached record to todos.json while the lock is held (see save_todos).
    std::expected<void, std::string> save();

private:
    std::unique_lock<std::mutex> lock_;
    int file_lock_ = -1;
};

// Takes the store lock (loading todos.json on first use).
TodoLock lock_todos();

// A copy of every stored to-do in stored order, done and dismissed ones too.
std::vector<Todo> load_todos();

// Takes the lock and writes the cached record to todos.json. A file that could not be read is copied
// aside first (when no copy can be kept, nothing is written and the save fails); a file that exists but
// cannot be opened is never written over. The cache keeps its change either way. Error: "couldn't save todos.json
// ({reason})".
std::expected<void, std::string> save_todos();

// The first to-do with this id (exact text), changed by `change` under the lock, then saved (also when
// no to-do had the id). Answers a copy of the changed to-do, none for an unknown id, or the save error.
using TodoChange = std::expected<std::optional<Todo>, std::string>;
TodoChange change_todo(std::string_view id, const std::function<void(Todo&)>& change);

TodoChange mark_todo_reminded(std::string_view id);
TodoChange complete_todo_now(std::string_view id);
// due = 10:00 local time on that date (none when the clock skips it), untimed and not yet reminded.
TodoChange snooze_todo(std::string_view id, date::local_days day);

}  // namespace tovik::todos
