// What dictation needs of the program's pages: events to a window's page, and the main window in front.
#pragma once

#include <string_view>

#include "core/json.h"

namespace tovik::dictation {

// Implemented by the application. Any thread; never waits for a page.
class PageEvents {
public:
    virtual ~PageEvents() = default;
    // Sends an event to one window's page ("main", "chip" or "notice"); the payload reaches it as data.
    // Events sent by one thread reach a window in the order they were sent.
    virtual void emit(std::string_view window, std::string_view event, const core::Json& payload) = 0;
    // Brings the main window to the front: un-minimise, show, focus.
    virtual void show_main_window() = 0;
};

}  // namespace tovik::dictation
