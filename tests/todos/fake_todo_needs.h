// A recording TodoNeeds for tests: counts events and keeps notices.
#pragma once

#include <mutex>

#include "todos/todo_needs.h"

namespace tovik::test {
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

    std::mutex mutex;
    int changed = 0;
    std::vector<TodoNotice> notices;
};

}  // namespace tovik::test
