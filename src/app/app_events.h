// Events that stay inside the program: named, with a JSON payload, delivered to native listeners.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace tovik::app {

// Listeners registered on the whole application ("start-anyway", "deep-link://new-url"). Thread-safe.
class AppEvents {
public:
    using Handler = std::function<void(const core::Json& payload)>;

    // Registers a listener for the event name; it stays for the life of the registry.
    void listen(std::string name, Handler handler);

    // Runs every listener of the name, in registration order, on the calling thread, before it
    // returns. The lock is not held while listeners run, so a listener may listen or emit itself.
    void emit(std::string_view name, const core::Json& payload) const;

    // How many listeners the name has.
    std::size_t listener_count(std::string_view name) const;

private:
    struct Entry {
        std::string name;
        Handler handler;
    };
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
};

}  // namespace tovik::app
