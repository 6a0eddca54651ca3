#include "app/todo_needs_app.h"

#include <mutex>
#include <type_traits>

#include "google/calendar.h"
#include "todos/reminders.h"

namespace tovik::app {

namespace {

NoticeKind notice_kind(todos::TodoNotice::Kind kind) {
    switch (kind) {
        case todos::TodoNotice::Kind::Done: return NoticeKind::Done;
        case todos::TodoNotice::Kind::Asks: return NoticeKind::Asks;
        case todos::TodoNotice::Kind::Info: break;
    }
    return NoticeKind::Info;
}

// The to-dos show a Google failure's text.
template <typename T>
std::expected<T, std::string> with_google_text(std::expected<T, google::GoogleError>&& result) {
    if (!result) return std::unexpected(std::move(result.error().message));
    if constexpr (std::is_void_v<T>) return {};
    else return std::move(*result);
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

    bool google_connected() override { return google::google_connected(); }
    std::optional<todos::Meeting> meeting_for(const std::optional<std::string>& person) override {
        auto event = google::meeting_for(person);
        if (!event) return std::nullopt;
        return todos::Meeting{std::move(event->title), event->start, std::move(event->link)};
    }
    std::expected<std::string, std::string> add_google_task(const todos::Todo& todo) override {
        return with_google_text(google::add_google_task(todo));
    }
    std::expected<std::optional<std::string>, std::string> add_calendar_block(const todos::Todo& todo) override {
        return with_google_text(google::add_calendar_block(todo));
    }
    std::expected<std::vector<std::string>, std::string> fetch_task_states(core::SystemTime since) override {
        return with_google_text(google::fetch_task_states(since));
    }
    std::expected<void, std::string> set_google_task_status(const std::string& task_id, bool done) override {
        return with_google_text(google::set_google_task_status(task_id, done));
    }

private:
    std::weak_ptr<App> app_;
};

}  // namespace

std::shared_ptr<todos::TodoNeeds> make_todo_needs(const AppHandle& app) { return std::make_shared<AppTodoNeeds>(app); }

void start_todo_reminders(const AppHandle& app) {
    static std::once_flag once;
    std::call_once(once, [&] {
        // Lives until the process ends; its destructor stops the thread at exit.
        static todos::RemindersThread thread(make_todo_needs(app));
    });
}

}  // namespace tovik::app
