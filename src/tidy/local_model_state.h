// The local tidy-up model's state ("local-model-state" and the status record), and the flag the
// tidy-up sets when the chat service did not answer.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "core/json.h"

namespace tovik::tidy {

// The local tidy-up model file this build downloads: its repository, pinned revision and file name on
// the model host, its size in bytes and its SHA-256.
inline constexpr std::string_view kLocalModelRepository = "unsloth/Qwen3-4B-Instruct-2507-GGUF";
inline constexpr std::string_view kLocalModelRevision = "a06e946bb6b655725eafa393f4a9745d460374c9";
inline constexpr std::string_view kLocalModelFileName = "Qwen3-4B-Instruct-2507-Q4_K_M.gguf";
inline constexpr std::uint64_t kLocalModelFileSize = 2'497'281'120;
inline constexpr std::string_view kLocalModelSha256 =
    "3605803b982cb64aead44f6c1b2ae36e3acdb41d8e46c8a94c6533bc4c67e597";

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

// The debug form for the console: Idle, Loading, Ready, Downloading { progress: 0.5, size: "about 2.5 GB" },
// Failed { message: "..." }.
std::string local_model_state_debug(const LocalModelState& state);

// One engine's state behind its own lock, and the one listener told of every change.
class LocalModelStateSlot {
public:
    using Listener = std::function<void(const LocalModelState&)>;

    // A copy taken under the lock. Any thread.
    LocalModelState get() const;
    // Replaces the state under the lock, then hands it to the listener (outside the lock). Any thread.
    void set(LocalModelState state);
    // The first listener registered stays for the life of the slot; later ones are dropped. Any thread.
    void set_listener(Listener listener);

private:
    mutable std::mutex lock_;
    LocalModelState state_;
    std::once_flag listener_once_;
    std::shared_ptr<const Listener> listener_;  // guarded by lock_
};

// The process's slot: the local model's state as the status record and the pages see it.
LocalModelStateSlot& process_local_model_state();

// A copy of the process's slot, taken under its lock. Any thread.
LocalModelState local_model_state();

// On after a model tidy-up whose call got no answer, off after one that answered.
extern std::atomic<bool> cleanup_not_answering;

}  // namespace tovik::tidy
