#include "core/process_state.h"

#include <mutex>
#include <utility>
#include <vector>

namespace tovik::core {

namespace {

struct Registry {
    std::mutex mutex;
    std::vector<std::pair<ProcessState, void (*)()>> put_backs;
};

// Made on first use, so that registrations from any file's static initialisation find it; never destroyed,
// like every static a thread may still reach at the end.
Registry& registry() {
    static auto* shared = new Registry();
    return *shared;
}

}  // namespace

bool register_process_state(ProcessState kind, void (*put_back)()) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.put_backs.emplace_back(kind, put_back);
    return true;
}

void put_back_process_state(ProcessState last) {
    std::vector<std::pair<ProcessState, void (*)()>> put_backs;
    {
        Registry& r = registry();
        std::lock_guard lock(r.mutex);
        put_backs = r.put_backs;
    }
    for (ProcessState kind : {ProcessState::Threads, ProcessState::Stores, ProcessState::SetUps}) {
        if (kind > last) break;
        for (const auto& [of, put_back] : put_backs) {
            if (of == kind) put_back();
        }
    }
}

}  // namespace tovik::core
