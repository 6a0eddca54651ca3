// A recording TodoNeeds for tests: counts events, keeps notices, answers Google calls from a script.
#pragma once

#include <mutex>

#include "todos/todo_needs.h"

namespace tovik::test {
using todos::Meeting;
using todos::Todo;
using todos::TodoNeeds;
using todos::TodoNotice;
}  // namespace tovik::test

namespace tovik::test {

class FakeTodoNeeds : public TodoNeeds {
public:
    void todos_changed() override {
        std::lock_guard lock(mutex);
        ++changed;
    }
    void show_notice(TodoNotice notice) override {
        std::lock_guard lock(mutex);
        notices.push_back(std::move(notice));
    }
    bool google_connected() override { return connected; }
    std::optional<Meeting> meeting_for(const std::optional<std::string>& person) override {
        if (person && *person == "Ines") return meeting;
        return std::nullopt;
    }
    std::expected<std::string, std::string> add_google_task(const Todo& todo) override {
        std::lock_guard lock(mutex);
        calls.push_back("task " + todo.id);
        return task_answer;
    }
    std::expected<std::optional<std::string>, std::string> add_calendar_block(const Todo& todo) override {
        std::lock_guard lock(mutex);
        calls.push_back("calendar " + todo.id);
        if (!todo.due) return std::unexpected("That to-do has no day to put it on.");
        return calendar_answer;
    }
    std::expected<std::vector<std::string>, std::string> fetch_task_states(core::SystemTime since) override {
        std::lock_guard lock(mutex);
        calls.push_back("fetch " + core::format_utc_rfc3339(since));
        return states_answer;
    }
    std::expected<void, std::string> set_google_task_status(const std::string& task_id, bool done) override {
        std::lock_guard lock(mutex);
        calls.push_back("status " + task_id + (done ? " completed" : " needsAction"));
        return status_answer;
    }

    std::vector<std::string> recorded_calls() {
        std::lock_guard lock(mutex);
        return calls;
    }

    std::mutex mutex;
    int changed = 0;
    std::vector<TodoNotice> notices;
    std::vector<std::string> calls;
    bool connected = true;
    std::optional<Meeting> meeting;
    std::expected<std::string, std::string> task_answer = std::string("task-1");
    std::expected<std::optional<std::string>, std::string> calendar_answer = std::optional<std::string>("https://cal/e1");
    std::expected<std::vector<std::string>, std::string> states_answer = std::vector<std::string>{};
    std::expected<void, std::string> status_answer;
};

}  // namespace tovik::test
