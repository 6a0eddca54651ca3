/*
 * Carries what the to-do code asks of the program over to the application handle, and owns the
 * process's single reminders thread. The adapter locks its weak handle for each call and turns a
 * to-do notice into a NoticeRequest. The thread gets an adapter of its own and sits in a slot
 * whose mutex covers both start and reset, so a start after a reset makes a new thread.
 */
#include "app/todo_needs_app.h"

#include <memory>
#include <mutex>

#include "core/process_state.h"
#include "todos/reminders.h"

namespace tovik::app {

namespace {

NoticeKind notice_kind(todos::TodoNotice::Kind kind) {
    switch (kind) {
        case todos::TodoNotice::Kind::Done:
            return NoticeKind::Done;
        case todos::TodoNotice::Kind::Asks:
            return NoticeKind::Asks;
        // Info leaves the switch for the shared return, so a value outside the three enumerators
        // is shown as Info too.
        case todos::TodoNotice::Kind::Info:
            break;
    }
    return NoticeKind::Info;
}

class AppTodoNeeds final : public todos::TodoNeeds {
public:
    explicit AppTodoNeeds(const AppHandle& app) : app_(app) {}

    void todos_changed() override {
        if (auto app = app_.lock()) app->emit("main", "todos-changed", core::Json());
    }

    void show_notice(todos::TodoNotice notice) override {
        auto app = app_.lock();
        if (!app) return;
        NoticeRequest request;
        request.title = std::move(notice.title);
        request.detail = std::move(notice.detail);
        request.icon = std::move(notice.icon);
        request.kind = notice_kind(notice.kind);
        request.waits = notice.waits;
        request.guard_clicks = false;
        request.placement = NoticePlacement::Top;
        for (auto& b : notice.buttons) {
            NoticeRequestButton button;
            button.label = std::move(b.label);
            button.key = std::move(b.key);
            button.action = std::move(b.action);
            request.buttons.push_back(std::move(button));
        }
        app->show_notice(std::move(request), std::nullopt);
    }

private:
    std::weak_ptr<App> app_;
};

}  // namespace

std::shared_ptr<todos::TodoNeeds> make_todo_needs(const AppHandle& app) { return std::make_shared<AppTodoNeeds>(app); }

namespace {

// The process's one "reminders" thread, once started. A fresh process runs none: the test reset stops
// the running one (its destructor stops the thread).
struct RemindersSlot {
    std::mutex lock;
    std::unique_ptr<todos::RemindersThread> thread;  // guarded by lock
};

RemindersSlot& reminders_slot() {
    // Never deleted, so no destructor runs at process exit and the mutex stays usable for late
    // callers.
    static auto* slot = new RemindersSlot();
    return *slot;
}

[[maybe_unused]] const bool kNoRemindersThread = core::register_process_state(core::ProcessState::Threads, [] {
    std::unique_ptr<todos::RemindersThread> thread;
    {
        std::lock_guard lock(reminders_slot().lock);
        // The thread is swapped out under the lock but destroyed after it is released, so stopping
        // it doesn't hold up a caller of start_todo_reminders.
        thread.swap(reminders_slot().thread);
    }
});

}  // namespace

void start_todo_reminders(const AppHandle& app) {
    auto& slot = reminders_slot();
    std::lock_guard lock(slot.lock);
    // Tested under the lock, so two callers can't both start a thread; while one runs, a later
    // call's app is ignored.
    if (!slot.thread) slot.thread = std::make_unique<todos::RemindersThread>(make_todo_needs(app));
}

}  // namespace tovik::app
