#include "todos/todo_commands.h"

#include <algorithm>
#include <system_error>
#include <thread>

#include "core/log.h"
#include "core/tasks.h"
#include "google/calendar.h"
#include "todos/todo_google.h"

namespace tovik::todos {

namespace {

// Answers a copy from a fresh load, which may be out of date by the time it is used; write through
// change_todo with the id rather than saving this copy back.
std::optional<Todo> find_todo(std::string_view id) {
    auto todos = load_todos();
    auto it = std::ranges::find_if(todos, [&](const Todo& t) { return t.id == id; });
    if (it == todos.end()) return std::nullopt;
    return *it;
}

core::OrderedJson meeting_json(const google::CalendarEvent& m) {
    core::OrderedJson j = core::OrderedJson::object();
    j["title"] = m.title;
    j["start"] = core::format_utc_rfc3339_exact(m.start);
    j["link"] = m.link ? core::OrderedJson(*m.link) : core::OrderedJson(nullptr);
    return j;
}

std::expected<void, std::string> saved_only(const TodoChange& change) {
    if (!change) return std::unexpected(change.error());
    return {};
}

}  // namespace

core::OrderedJson todos_list_json() {
    core::OrderedJson list = core::OrderedJson::array();
    for (const auto& t : load_todos()) {
        core::OrderedJson item = todo_to_json(t);
        auto meeting = t.person ? google::meeting_for(t.person) : std::nullopt;
        item["meeting"] = meeting ? meeting_json(*meeting) : core::OrderedJson(nullptr);
        list.push_back(std::move(item));
    }
    return list;
}

std::expected<void, std::string> set_todo_done(const TodoNeedsHandle& needs, std::string_view id, bool done) {
    const auto now = core::now();
    auto change = change_todo(id, [&](Todo& t) {
        if (done) {
            t.done = now;
        } else {
            t.done.reset();
        }
    });
    // Looks the to-do up again by id and sends its request on another thread: a Google failure is
    // logged there and doesn't reach this answer.
    sync_google_task_status(id, done);
    needs->todos_changed();
    return saved_only(change);
}

std::expected<void, std::string> dismiss_todo(const TodoNeedsHandle& needs, std::string_view id) {
    auto change = change_todo(id, [](Todo& t) { t.dismissed = true; });
    needs->todos_changed();
    return saved_only(change);
}

void sync_google_task_status(std::string_view id, bool done) {
    auto todo = find_todo(id);
    if (!todo || !todo->googleTask) return;
    // Ends after its one request (bounded by the HTTP time-outs).
    core::start_detached("google-task", [task = *todo->googleTask, done] {
        if (auto set = google::set_google_task_status(task, done); !set) {
            core::log_line("google: couldn't tick the task (" + core::log_safe(set.error().message) + ")");
        }
    });
}

std::expected<void, std::string> send_todo_to_google(const TodoNeedsHandle& needs, std::string_view id,
                                                     std::string_view target, bool quiet) {
    auto todo = find_todo(id);
    if (!todo) return std::unexpected("That to-do is gone.");

    std::expected<void, std::string> result;
    std::string message;
    std::string icon;
    if (target == "calendar") {
        // A stored link means the block exists already: the answer is success, with no notice and
        // no event. The tasks branch does the same with googleTask.
        if (todo->calendarLink) return {};
        auto link = google::add_calendar_block(task_item(*todo));
        message = "Time blocked in Google Calendar";
        icon = "calendar";
        if (link) {
            // An answer without a link still sets calendarLink, to an empty text, because the
            // check above asks only whether it is set; left unset, a second send would block the
            // time twice.
            auto stored = change_todo(id, [&](Todo& t) { t.calendarLink = link->value_or(""); });
            if (!stored) core::log_line("todos: " + stored.error());
        } else {
            result = std::unexpected(std::move(link.error().message));
        }
    } else if (target == "tasks") {
        if (todo->googleTask) return {};
        auto task = google::add_google_task(task_item(*todo));
        message = "Added to Google Tasks";
        icon = "checklist";
        if (task) {
            auto stored = change_todo(id, [&](Todo& t) { t.googleTask = *task; });
            if (!stored) core::log_line("todos: " + stored.error());
        } else {
            result = std::unexpected(std::move(task.error().message));
        }
    } else {
        return {};
    }

    needs->todos_changed();
    if (!quiet) {
        TodoNotice notice;
        if (result) {
            notice.title = message;
            notice.icon = icon;
            notice.kind = TodoNotice::Kind::Done;
        } else {
            notice.title = "Google didn't take it";
            notice.detail = result.error();
            notice.icon = "warning";
            notice.kind = TodoNotice::Kind::Asks;
            notice.waits = true;
            notice.buttons.push_back({"Close", "esc", {}});
        }
        needs->show_notice(std::move(notice));
    }
    return result;
}

void apply_google_completions(const TodoNeedsHandle& needs) {
    std::vector<Todo> linked;
    for (auto& t : load_todos()) {
        if (t.open() && t.googleTask) linked.push_back(std::move(t));
    }
    if (linked.empty()) return;
    // min needs a non-empty range, hence the return above. The query starts 60 seconds before the
    // oldest linked to-do: with to-dos created at 10:00 and 12:00 it asks from 09:59, so one
    // request covers both.
    const auto earliest = std::ranges::min(linked, {}, &Todo::created).created;
    auto ids = google::fetch_task_states(earliest - std::chrono::seconds(60));
    // Without an answer nothing is ticked; the to-dos stay open and linked, so a later pass can
    // still match them.
    if (!ids) return;
    std::size_t matched = 0;
    for (const auto& t : linked) {
        if (std::ranges::find(*ids, *t.googleTask) == ids->end()) continue;
        ++matched;
        const auto now = core::now();
        auto change = change_todo(t.id, [&](Todo& s) { s.done = now; });
        if (!change) core::log_line("todos: " + change.error());
    }
    if (matched == 0) return;
    core::log_line("todos: " + std::to_string(matched) + " ticked off in Google Tasks");
    needs->todos_changed();
}

}  // namespace tovik::todos
