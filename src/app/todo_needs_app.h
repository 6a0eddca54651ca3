// The to-dos' needs of the running program, served by the application handle: the main window's
// "todos-changed" and notices at the top of the screen.
#pragma once

#include <memory>

#include "app/app.h"
#include "todos/todo_needs.h"

namespace tovik::app {

// A TodoNeeds that reaches the program through `app` (held weakly: once the program is gone, events
// and notices are dropped). Cheap; any thread.
std::shared_ptr<todos::TodoNeeds> make_todo_needs(const AppHandle& app);

// Starts the "reminders" thread once per process; it runs until the process ends.
void start_todo_reminders(const AppHandle& app);

}  // namespace tovik::app
