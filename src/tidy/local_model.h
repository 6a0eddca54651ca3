// The local tidy-up model's engine: the "local-model" thread that downloads, loads and runs the model
// and serves Load, Warm, Generate and Unload one at a time, and the calls the rest of the program makes.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "core/channel.h"
#include "core/model_install.h"
#include "tidy/local_engine.h"
#include "tidy/local_model_state.h"

namespace tovik::tidy {

class LlamaSession;

inline constexpr std::string_view kLocalModelSizeText = "about 2.5 GB";

// The model file and where it comes from.
struct LocalModelFile {
    std::filesystem::path path;  // the model file; the download goes to this path + ".part"
    std::string url;             // pinned address (https; a loopback server's in tests)
    std::string sha256;          // 64 lower-case hex digits
    std::uint64_t size = 0;      // bytes; a file of exactly this size counts as complete
};

// data_dir()/Models/Qwen3-4B-Instruct-2507-Q4_K_M.gguf
std::filesystem::path local_model_path();
// The pinned file: local_model_path(), its address at a fixed revision, its digest and size. The host is
// `TOVIK_LOCAL_MODEL_HOST` when the environment names one (tests point it at a loopback server).
LocalModelFile pinned_local_model_file();

// Fetches the file into `part` (resuming what is there), verified against its size and digest;
// `progress` gets the bytes on disk. Errors are the short texts shown to the user ("no internet
// connection"). Runs on the "local-model" thread and blocks it.
using LocalModelDownload =
    std::function<std::expected<void, std::string>(const LocalModelFile& file, const std::filesystem::path& part,
                                                   const std::function<void(std::uint64_t bytes)>& progress)>;

// The engine's download: the resumable, verified download of large files (core::download_file).
std::expected<void, std::string> download_local_model(const LocalModelFile& file, const std::filesystem::path& part,
                                                      const std::function<void(std::uint64_t bytes)>& progress);

// One message to the "local-model" thread.
struct LocalModelJob {
    enum class Kind { Load, Warm, Generate, Unload };
    using Answer = std::expected<std::string, std::string>;

    Kind kind = Kind::Load;
    std::string system;                            // Warm, Generate
    std::string user;                              // Generate
    std::uint64_t max_tokens = 0;                  // Generate
    core::Sender<Answer> reply;                    // Generate: one answer
    std::shared_ptr<std::atomic<bool>> cancelled;  // Generate: set when its caller gave up
};

// Timings that tests shorten.
struct LocalModelTimings {
    std::chrono::milliseconds generate_wait{30'000};  // tidy_with_local_model gives up after this
    std::chrono::milliseconds ready_poll{200};        // wait_ready reads the state this often
    std::chrono::milliseconds idle_poll{50};          // wait_idle reads the state this often
};

class LocalModel final : public LocalTidyEngine {
public:
    // `slot` receives every state change and must outlive this object; processors 0 reads the machine's.
    LocalModel(LocalModelFile file, LocalModelDownload download,
               LocalModelStateSlot& slot = process_local_model_state(), LocalModelTimings timings = {},
               unsigned processors = 0);
    // Closes the job channel, cancels a running Generate and waits for the thread to unload and end.
    ~LocalModel() override;
    LocalModel(const LocalModel&) = delete;
    LocalModel& operator=(const LocalModel&) = delete;

    // Registers `listener` as the state listener (only the first registration counts), then sends Load
    // unless the model is downloading, loading or ready and no Unload was sent after the last Load.
    // Returns at once. Any thread.
    void start(LocalModelStateSlot::Listener listener);

    // Queues a job, creating the channel and the thread on first use. False when it could not be queued.
    // Any thread.
    bool send(LocalModelJob job);
    // Whether the job channel exists, without creating it.
    bool channel_exists() const;

    // Sends Warm with this system prompt when the model is ready (otherwise nothing). Any thread.
    void prime(std::string_view system);
    // Sends Unload when the channel exists. Any thread.
    void unload();

    // For a console trial: registers `listener`, sends Load, and reads the state every ready_poll until
    // it is Ready or Failed; returns that state. Blocks.
    LocalModelState wait_ready(LocalModelStateSlot::Listener listener);
    // Reads the state every idle_poll until it is Idle. Blocks.
    void wait_idle();

    LocalModelState state() const { return slot_.get(); }

    // The reply to one system and user message. Errors: "not ready" (state not Ready), "took too long"
    // (no answer within generate_wait, the thread dropped the job, or the job could not be sent; an
    // unanswered job is then cancelled), and the thread's errors ("not loaded", "too long for the
    // model", decode errors). Blocks the calling thread.
    std::expected<std::string, std::string> generate(std::string_view system, std::string_view user,
                                                     std::uint64_t max_tokens) override;

private:
    void thread_main(core::Receiver<LocalModelJob> jobs);
    void serve_load(core::Receiver<LocalModelJob>& jobs);
    std::expected<void, std::string> fetch_model_file(const core::ModelDownloadProgress& progress);
    std::expected<std::unique_ptr<LlamaSession>, std::string> open_model(const core::ModelStageListener& enter);
    void serve_jobs(std::unique_ptr<LlamaSession> session, core::Receiver<LocalModelJob>& jobs);

    const LocalModelFile file_;
    const LocalModelDownload download_;
    LocalModelStateSlot& slot_;
    const LocalModelTimings timings_;
    const unsigned processors_;

    mutable std::mutex send_lock_;
    std::optional<core::Sender<LocalModelJob>> sender_;  // guarded by send_lock_
    bool unload_after_load_ = false;                     // guarded by send_lock_: last lifecycle job sent was Unload
    std::thread thread_;                                 // guarded by send_lock_
    std::atomic<bool> closing_{false};
    std::atomic<int> last_percent_{0};
    std::shared_ptr<std::atomic<bool>> running_cancel_;  // the local-model thread's current Generate
    std::mutex running_lock_;                            // guards running_cancel_
};

}  // namespace tovik::tidy
