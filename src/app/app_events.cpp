/*
 * Keeps the listeners of all names in one list, which a mutex guards, and finds those of an event
 * by comparing names.
 */
#include "app/app_events.h"

#include <algorithm>
#include <utility>

namespace tovik::app {

void AppEvents::listen(std::string name, Handler handler) {
    std::lock_guard lock(mutex_);
    entries_.push_back({std::move(name), std::move(handler)});
}

void AppEvents::emit(std::string_view name, const core::Json& payload) const {
    // Copies, because a listener that calls listen may make entries_ reallocate; one added during
    // the calls below first hears the next event.
    std::vector<Handler> handlers;
    {
        std::lock_guard lock(mutex_);
        for (const auto& entry : entries_) {
            if (entry.name == name) handlers.push_back(entry.handler);
        }
    }
    for (const auto& handler : handlers) handler(payload);
}

std::size_t AppEvents::listener_count(std::string_view name) const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(
        std::ranges::count_if(entries_, [name](const Entry& entry) { return entry.name == name; }));
}

}  // namespace tovik::app
