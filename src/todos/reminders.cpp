#include "todos/reminders.h"

#include <algorithm>

#include "core/log.h"
#include "core/tasks.h"
#include "core/text.h"
#include "dictation/keyboard.h"
#include "settings/store.h"
#include "todos/todo_commands.h"
#include "todos/todo_pass.h"

namespace tovik::todos {

namespace {

// Five days; a reply that is overdue by more than this gets no reminder.
constexpr std::chrono::seconds kStaleReply{432'000};
constexpr std::chrono::seconds kTimedLead{900};
constexpr std::chrono::seconds kUntimedAt{34'200};  // 09:30 local
constexpr std::int64_t kLateLimitSeconds = 43'200;

constexpr std::string_view kWeekdayNames[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                              "Thursday", "Friday", "Saturday"};
constexpr std::string_view kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::string lower_first(std::string text) {
    if (text.empty()) return text;
    const core::Utf8Char first = core::decode_utf8(text, 0);
    std::string head;
    core::append_utf8(head, first.cp);
    return core::to_lower(head) + text.substr(first.length);
}

bool reminders_on(const settings::Config& config) { return todos_on(config) && config.todoReminders; }

}  // namespace

bool is_stale_reply(const Todo& todo, core::SystemTime now) {
    return todo.kind == TodoKind::Reply && todo.due && *todo.due < now - kStaleReply;
}

std::optional<core::SystemTime> reminder_time(const Todo& todo) {
    if (!todo.due) return std::nullopt;
    if (todo.timed) return *todo.due - kTimedLead;
    return core::local_time_on(core::local_day(*todo.due), kUntimedAt);
}

std::optional<Todo> collect_due_todos(const std::vector<Todo>& todos, core::SystemTime now) {
    for (const auto& t : todos) {
        if (!t.open() || t.reminded || is_stale_reply(t, now)) continue;
        auto at = reminder_time(t);
        if (!at || *at > now) continue;
        // A reminder 12 hours late or more is passed over: one meant for 09:30 can still come at
        // 21:29 but not at 21:30.
        if (std::chrono::duration_cast<std::chrono::seconds>(now - *at).count() >= kLateLimitSeconds) continue;
        return t;
    }
    return std::nullopt;
}

std::string reminder_when_text(const Todo& todo, core::SystemTime now) {
    if (!todo.due) return {};
    const auto due_day = core::local_day(*todo.due);
    const auto n = (due_day - core::local_day(now)).count();
    const std::string at = todo.timed ? " " + core::format_local_clock(*todo.due) : std::string();
    std::string label;
    if (n == 0) {
        label = "Today" + at;
    } else if (n == 1) {
        label = "Tomorrow" + at;
    } else if (n == -1) {
        label = "Yesterday" + at;
    } else if (n >= 2 && n <= 6) {
        // Stops at 6 days because 7 days ahead would carry the name of today's weekday.
        label = std::string(kWeekdayNames[date::weekday(due_day).c_encoding()]) + at;
    } else {
        const date::year_month_day ymd{due_day};
        label = std::string(kMonthNames[static_cast<unsigned>(ymd.month()) - 1]) + " " +
                std::to_string(static_cast<unsigned>(ymd.day())) + at;
    }
    return "Due " + lower_first(label);
}

TodoNotice todo_reminder_notice(const TodoNeedsHandle& needs, const Todo& todo, core::SystemTime now) {
    std::vector<std::string> parts;
    if (todo.due) parts.push_back(reminder_when_text(todo, now));
    if (todo.kind == TodoKind::Promise) {
        parts.push_back("You said it " + (todo.person ? "to " + *todo.person + " " : std::string()) + "in " + todo.app +
                        ": \u201C" + todo.said + "\u201D");
    }
    TodoNotice notice;
    notice.title = todo.title;
    notice.detail = core::join(parts, " \u00B7 ");
    notice.icon = "checklist";
    notice.kind = TodoNotice::Kind::Info;
    notice.waits = true;
    const std::string id = todo.id;
    // The program holds the notice it shows, so its buttons hold the needs weakly: no cycle.
    const std::weak_ptr<TodoNeeds> weak = needs;
    notice.buttons.push_back({"Done", "\u21B5", [weak, id] {
                                  if (auto held = weak.lock()) reminder_done_action(held, id);
                              }});
    notice.buttons.push_back({"Tomorrow", std::nullopt, [weak, id] {
                                  if (auto held = weak.lock()) reminder_tomorrow_action(held, id);
                              }});
    return notice;
}

void show_todo_reminder(const TodoNeedsHandle& needs, const Todo& todo) {
    needs->show_notice(todo_reminder_notice(needs, todo, core::now()));
}

void reminder_done_action(const TodoNeedsHandle& needs, const std::string& id) {
    if (auto done = complete_todo_now(id); !done) core::log_line("todos: " + done.error());
    needs->todos_changed();
    sync_google_task_status(id, true);
}

void reminder_tomorrow_action(const TodoNeedsHandle& needs, const std::string& id) {
    const auto tomorrow = core::local_day(core::now()) + date::days(1);
    if (auto snoozed = snooze_todo(id, tomorrow); !snoozed) core::log_line("todos: " + snoozed.error());
    needs->todos_changed();
}

bool reminders_pass(const TodoNeedsHandle& needs) {
    if (!reminders_on(settings::current_config()) || dictation::recording_flag.load()) return false;
    const auto now = core::now();
    auto due = collect_due_todos(load_todos(), now);
    if (!due) return false;
    // Marked before it is shown, so that later passes skip it.
    if (auto marked = mark_todo_reminded(due->id); !marked) core::log_line("todos: " + marked.error());
    show_todo_reminder(needs, *due);
    return true;
}

RemindersThread::RemindersThread(TodoNeedsHandle needs, std::chrono::milliseconds period)
    : thread_("reminders", period, period, [needs = std::move(needs)] { reminders_pass(needs); }) {}

// stop may already have been called by hand, so thread_.stop must bear a second call.
RemindersThread::~RemindersThread() { stop(); }

void RemindersThread::stop() { thread_.stop(); }

}  // namespace tovik::todos
