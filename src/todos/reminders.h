// Reminders: the "reminders" thread shows a due to-do as a notice with "Done" and "Tomorrow".
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/tasks.h"

#include "todos/todo_needs.h"
#include "todos/todo_store.h"

namespace tovik::todos {

inline constexpr std::chrono::seconds kReminderPeriod{30};

// A reply due more than 5 days ago.
bool is_stale_reply(const Todo& todo, core::SystemTime now);
// When to remind: 15 minutes before a timed due; 09:30 local time on an untimed due's day; none
// without a due or when the clock skips 09:30.
std::optional<core::SystemTime> reminder_time(const Todo& todo);
// The first open, unreminded to-do, not a stale reply, whose reminder time has come within 12 hours.
std::optional<Todo> collect_due_todos(const std::vector<Todo>& todos, core::SystemTime now);

// "Due today 3:00 PM", "Due tomorrow", "Due friday 9:00 AM", "Due mar 5"; empty without a due.
std::string reminder_when_text(const Todo& todo, core::SystemTime now);
// The notice for a due to-do; its buttons run the actions below.
TodoNotice todo_reminder_notice(const TodoNeedsHandle& needs, const Todo& todo, core::SystemTime now);
void show_todo_reminder(const TodoNeedsHandle& needs, const Todo& todo);

// "Done": done = now, "todos-changed", the Google task completed. "Tomorrow": due tomorrow at 10:00.
void reminder_done_action(const TodoNeedsHandle& needs, const std::string& id);
void reminder_tomorrow_action(const TodoNeedsHandle& needs, const std::string& id);

// One look: when reminders are on and no zib is being recorded, marks and shows the first due to-do.
// Answers whether a reminder was shown.
bool reminders_pass(const TodoNeedsHandle& needs);

// The "reminders" thread: a pass every 30 s, the first 30 s after start, until stop() (or destruction).
class RemindersThread {
public:
    explicit RemindersThread(TodoNeedsHandle needs, std::chrono::milliseconds period = kReminderPeriod);
    ~RemindersThread();
    RemindersThread(const RemindersThread&) = delete;
    RemindersThread& operator=(const RemindersThread&) = delete;

    void stop();

private:
    core::RepeatingThread thread_;
};

}  // namespace tovik::todos
