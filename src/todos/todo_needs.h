// What the to-do code needs of the running program: the main window's event and notices. app/
// implements it and hands a shared copy to every to-do thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tovik::todos {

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
};

using TodoNeedsHandle = std::shared_ptr<TodoNeeds>;

}  // namespace tovik::todos
