// The local tidy-up model's state ("local-model-state" and the status record), and the flag the
// tidy-up sets when the chat service did not answer.
#pragma once

#include <atomic>
#include <string>

#include "core/json.h"

namespace tovik::tidy {

struct LocalModelState {
    enum class Kind { Idle, Downloading, Loading, Ready, Failed };
    Kind kind = Kind::Idle;
    double progress = 0.0;  // 0..1, while downloading
    std::string size;       // size text, while downloading
    std::string message;    // when failed

    bool operator==(const LocalModelState&) const = default;
};

// {"kind":"idle"}, {"kind":"downloading","progress":0.5,"size":"about 2.5 GB"}, {"kind":"failed","message":"..."}
core::OrderedJson local_model_state_json(const LocalModelState& state);

// A copy of the shared slot, taken under its lock. Any thread.
LocalModelState local_model_state();
void set_local_model_state(LocalModelState state);

// On after a model tidy-up whose call got no answer, off after one that answered.
extern std::atomic<bool> cleanup_not_answering;

}  // namespace tovik::tidy
