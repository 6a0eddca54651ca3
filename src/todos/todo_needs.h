// What the to-do code needs of the running program: the main window's event, notices and the Google
// connection. app/ implements it and hands a shared copy to every to-do thread.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/time.h"
#include "todos/todo_store.h"

namespace tovik::todos {

// The next calendar meeting with a to-do's person.
struct Meeting {
    std::string title;
    core::SystemTime start;
    std::optional<std::string> link;  // the event's page in Google Calendar
};

// A notice the to-do code shows at the top of the screen.
struct TodoNotice {
    enum class Kind { Done, Info, Asks };
    struct Button {
        std::string label;
        std::optional<std::string> key;  // key hint on the button ("esc": the Esc button)
        std::function<void()> action;    // empty: none; run after the notice has been hidden
    };
    std::string title;
    std::string detail;
    std::string icon;
    Kind kind = Kind::Info;
    bool waits = false;  // stays until the user acts
    std::vector<Button> buttons;
};

class TodoNeeds {
public:
    virtual ~TodoNeeds() = default;

    // Sends "todos-changed" (no payload) to the main window. Any thread; never waits; never fails.
    virtual void todos_changed() = 0;
    // Shows a notice at the top of the screen, replacing any other. Any thread.
    virtual void show_notice(TodoNotice notice) = 0;

    // The Google connection. Each call is blocking (network) unless said otherwise; any thread.
    // Whether Google tokens are held; no network call.
    virtual bool google_connected() = 0;
    // The next meeting with the person from the calendar events kept in memory; no network call.
    virtual std::optional<Meeting> meeting_for(const std::optional<std::string>& person) = 0;
    // Adds a task to the default Google Tasks list; answers its id.
    virtual std::expected<std::string, std::string> add_google_task(const Todo& todo) = 0;
    // Blocks half an hour in the primary calendar; answers the event's link when Google gave one.
    virtual std::expected<std::optional<std::string>, std::string> add_calendar_block(const Todo& todo) = 0;
    // The ids of the tasks updated since `since` that are completed or deleted.
    virtual std::expected<std::vector<std::string>, std::string> fetch_task_states(core::SystemTime since) = 0;
    // Marks a task completed (done) or not.
    virtual std::expected<void, std::string> set_google_task_status(const std::string& task_id, bool done) = 0;
};

using TodoNeedsHandle = std::shared_ptr<TodoNeeds>;

}  // namespace tovik::todos
