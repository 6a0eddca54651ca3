#include "tidy/local_model_state.h"

#include <mutex>

namespace tovik::tidy {

std::atomic<bool> cleanup_not_answering{false};

namespace {
std::mutex g_lock;
LocalModelState g_state;
}  // namespace

core::OrderedJson local_model_state_json(const LocalModelState& state) {
    using Kind = LocalModelState::Kind;
    core::OrderedJson out = core::OrderedJson::object();
    switch (state.kind) {
        case Kind::Idle: out["kind"] = "idle"; break;
        case Kind::Downloading:
            out["kind"] = "downloading";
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

LocalModelState local_model_state() {
    std::lock_guard guard(g_lock);
    return g_state;
}

void set_local_model_state(LocalModelState state) {
    std::lock_guard guard(g_lock);
    g_state = std::move(state);
}

}  // namespace tovik::tidy
