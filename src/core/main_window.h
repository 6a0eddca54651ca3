// What every subsystem may need of the program's main window, and of the program's end: one need shared
// by the layers above core. The shell's windows implement it; app/ hands it down.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "core/json.h"

namespace tovik::core {

class MainWindow {
public:
    virtual ~MainWindow() = default;
    // Sends an event to the main window's page; the payload reaches the page as data, its keys in the
    // order they have here. Never waits for the page; without a main window the event is dropped. Events
    // sent by one thread reach the page in the order they were sent. Any thread.
    virtual void emit_to_main(std::string_view event, const OrderedJson& payload) = 0;
    // Brings the main window to the front: un-minimise, show, focus. Failures are dropped. Any thread.
    virtual void show_main_window() = 0;
    // Whether the main window is on screen; none when there is none or the main loop does not answer.
    // Any thread; off the main thread it may wait briefly for the answer.
    virtual std::optional<bool> main_window_visible() = 0;
    // Ends the program with this exit code once its exit handling has run. Any thread.
    virtual void exit_program(int code) = 0;
};

// Copies are cheap and may go to any thread.
using MainWindowHandle = std::shared_ptr<MainWindow>;

}  // namespace tovik::core
