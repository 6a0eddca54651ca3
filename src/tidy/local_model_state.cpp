/*
 * Keeps the local model's current state behind a mutex and renders it as JSON or as console text.
 * A change goes through set, which stores the new state and then calls the one registered
 * listener, while get hands out copies. One slot serves the whole process.
 */
#include "tidy/local_model_state.h"

#include <cstdio>

namespace tovik::tidy {

std::atomic<bool> cleanup_not_answering{false};

core::OrderedJson local_model_state_json(const LocalModelState& state) {
    using Kind = LocalModelState::Kind;
    core::OrderedJson out = core::OrderedJson::object();
    switch (state.kind) {
        case Kind::Idle: out["kind"] = "idle"; break;
        case Kind::Downloading:
            out["kind"] = "downloading";
            // Only this kind carries progress and size; the others leave both keys out, whatever
            // the fields hold.
            out["progress"] = core::json_number(state.progress);
            out["size"] = state.size;
            break;
        case Kind::Loading: out["kind"] = "loading"; break;
        case Kind::Ready: out["kind"] = "ready"; break;
        case Kind::Failed:
            out["kind"] = "failed";
            out["message"] = state.message;
            break;
    }
    return out;
}

std::string local_model_state_debug(const LocalModelState& state) {
    using Kind = LocalModelState::Kind;
    switch (state.kind) {
        case Kind::Idle: return "Idle";
        case Kind::Loading: return "Loading";
        case Kind::Ready: return "Ready";
        case Kind::Downloading: {
            char progress[32];
            std::snprintf(progress, sizeof progress, "%g", state.progress);
            // Dumping the text as JSON adds the quotes and escapes a quote or line break inside
            // it.
            return "Downloading { progress: " + std::string(progress) + ", size: " +
                   core::Json(state.size).dump() + " }";
        }
        case Kind::Failed: return "Failed { message: " + core::Json(state.message).dump() + " }";
    }
    return "Idle";
}

LocalModelState LocalModelStateSlot::get() const {
    std::lock_guard guard(lock_);
    return state_;
}

void LocalModelStateSlot::set(LocalModelState state) {
    std::shared_ptr<const Listener> listener;
    {
        std::lock_guard guard(lock_);
        state_ = state;
        // The copied pointer keeps the function alive for the call made after the lock is
        // released. With the lock free by then, the listener may itself call get without a
        // deadlock.
        listener = listener_;
    }
    if (listener) (*listener)(state);
}

void LocalModelStateSlot::set_listener(Listener listener) {
    std::call_once(listener_once_, [&] {
        auto shared = std::make_shared<const Listener>(std::move(listener));
        std::lock_guard guard(lock_);
        listener_ = std::move(shared);
    });
}

LocalModelStateSlot& process_local_model_state() {
    static LocalModelStateSlot slot;
    return slot;
}

LocalModelState local_model_state() { return process_local_model_state().get(); }

}  // namespace tovik::tidy
