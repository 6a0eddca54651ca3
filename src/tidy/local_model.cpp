/*
 * Runs the model on one worker thread fed by a job channel. Callers queue jobs through send, which
 * starts the thread on first use; the worker fetches the file if needed, opens a session and
 * serves jobs until an Unload arrives or the channel closes. Lifecycle changes travel back through
 * the shared state slot, while a reply travels through a channel carried by its own job. A
 * Generate is stopped through a flag shared by its caller, the worker and the destructor.
 */
#include "tidy/local_model.h"

#include <system_error>

#include "core/crypto.h"
#include "core/download.h"
#include "core/files.h"
#include "core/log.h"
#include "core/model_install.h"
#include "core/tasks.h"
#include "core/text.h"
#include "tidy/local_model_llama.h"

namespace tovik::tidy {

namespace fs = std::filesystem;

namespace {

using Kind = LocalModelState::Kind;

// The pinned build of the model: host, repository, revision (a commit id, never a branch), size and digest.
constexpr std::string_view kModelHost = "https://huggingface.co";
constexpr std::string_view kModelRepository = "/unsloth/Qwen3-4B-Instruct-2507-GGUF/resolve/";
constexpr std::string_view kModelRevision = "a06e946bb6b655725eafa393f4a9745d460374c9";
constexpr std::string_view kModelSha256 = "3605803b982cb64aead44f6c1b2ae36e3acdb41d8e46c8a94c6533bc4c67e597";
constexpr std::uint64_t kModelBytes = 2'497'281'120;

LocalModelState downloading(double progress) {
    return {.kind = Kind::Downloading, .progress = progress, .size = std::string(kLocalModelSizeText)};
}
LocalModelState failed(std::string message) { return {.kind = Kind::Failed, .message = std::move(message)}; }

// Compares type and exact size, not the digest. A damaged file of the right size passes here and
// is caught in open_model, when the session fails to open. A missing file sets ec and counts as
// incomplete.
bool file_complete(const LocalModelFile& file) {
    std::error_code ec;
    const auto size = fs::file_size(file.path, ec);
    return !ec && fs::is_regular_file(file.path, ec) && size == file.size;
}

long long ms_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

fs::path local_model_path() { return core::data_dir() / "Models" / kLocalModelFileName; }

// The address parts join without a separator: the repository path brings its leading slash, so a
// host is given without a trailing one. Digest and size stay the same whatever the host, so
// another host has to serve the same bytes.
LocalModelFile pinned_local_model_file() {
    return {.path = local_model_path(),
            .url = core::env_text_or("TOVIK_LOCAL_MODEL_HOST", kModelHost) + std::string(kModelRepository) +
                   std::string(kModelRevision) + "/" + std::string(kLocalModelFileName),
            .sha256 = std::string(kModelSha256),
            .size = kModelBytes};
}

std::expected<void, std::string> download_local_model(const LocalModelFile& file, const fs::path& part,
                                                      const std::function<void(std::uint64_t bytes)>& progress) {
    return core::download_file({.url = file.url, .sha256 = file.sha256, .size = file.size}, part, progress);
}

// Starts no thread. hardware_concurrency may itself return 0, which model_threads accepts.
LocalModel::LocalModel(LocalModelFile file, LocalModelDownload download, LocalModelStateSlot& slot,
                       LocalModelTimings timings, unsigned processors)
    : file_(std::move(file)),
      download_(std::move(download)),
      slot_(slot),
      timings_(timings),
      processors_(processors != 0 ? processors : std::thread::hardware_concurrency()) {}

// closing_ is set under send_lock_, so no later send can queue a job or start a thread. The thread
// handle is moved out and joined without the lock, because a state listener running on the worker
// may call send, which takes it.
LocalModel::~LocalModel() {
    std::thread thread;
    {
        std::lock_guard guard(send_lock_);
        closing_ = true;
        sender_.reset();
        thread = std::move(thread_);
    }
    {
        // The worker publishes its flag under running_lock_ and then reads closing_; here closing_
        // is set first and the flag read after. Whichever side comes second sees the other, so a
        // Generate that starts during shutdown is stopped too and the join need not wait for its
        // whole reply.
        std::lock_guard guard(running_lock_);
        if (running_cancel_) running_cancel_->store(true);
    }
    if (thread.joinable()) thread.join();
}

// The lock is held until the job is queued, so unload_after_load_ matches the order of the jobs in
// the channel. sender_ is stored after the thread has started; if the start fails it stays empty
// and the next send tries again.
bool LocalModel::send(LocalModelJob job) {
    std::lock_guard guard(send_lock_);
    if (closing_) return false;
    if (!sender_) {
        auto [sender, receiver] = core::make_channel<LocalModelJob>();
        try {
            thread_ = core::start_named_thread(
                "local-model", [this, jobs = std::make_shared<core::Receiver<LocalModelJob>>(std::move(receiver))] {
                    thread_main(std::move(*jobs));
                });
        } catch (const std::system_error& error) {
            core::log_line(std::string("local model: couldn't start its thread (") + error.what() + ")");
            return false;
        }
        sender_ = std::move(sender);
    }
    // Read before the job is moved away. The flag changes once the job is really queued, and Warm
    // and Generate leave it as it was.
    const bool is_load = job.kind == LocalModelJob::Kind::Load;
    const bool is_unload = job.kind == LocalModelJob::Kind::Unload;
    if (!sender_->send(std::move(job))) return false;
    if (is_load) unload_after_load_ = false;
    if (is_unload) unload_after_load_ = true;
    return true;
}

bool LocalModel::channel_exists() const {
    std::lock_guard guard(send_lock_);
    return sender_.has_value();
}

// An Idle or Failed state leads to a new Load, so calling this again retries a failed download.
// With the state still Ready but an Unload waiting in the channel, the new Load lands behind it:
// the worker drops the session, then loads afresh.
void LocalModel::start(LocalModelStateSlot::Listener listener) {
    slot_.set_listener(std::move(listener));
    const Kind kind = slot_.get().kind;
    bool unload_queued = false;
    {
        std::lock_guard guard(send_lock_);
        unload_queued = unload_after_load_;
    }
    // An Unload sent after the last Load would leave the model off although it is wanted: load again.
    if ((kind == Kind::Downloading || kind == Kind::Loading || kind == Kind::Ready) && !unload_queued) return;
    send({.kind = LocalModelJob::Kind::Load});
}

// The state can change before the job is served; a Warm that reaches the worker with no model
// loaded is dropped.
void LocalModel::prime(std::string_view system) {
    if (slot_.get().kind != Kind::Ready) return;
    send({.kind = LocalModelJob::Kind::Warm, .system = std::string(system)});
}

// Checking the channel first avoids starting the thread just to tell it to unload.
void LocalModel::unload() {
    if (channel_exists()) send({.kind = LocalModelJob::Kind::Unload});
}

LocalModelState LocalModel::wait_ready(LocalModelStateSlot::Listener listener) {
    slot_.set_listener(std::move(listener));
    if (!send({.kind = LocalModelJob::Kind::Load})) return failed("couldn't reach the local model");
    for (;;) {
        // Sleeping before the first read gives the worker one ready_poll to replace a Failed left
        // by an earlier load, which would otherwise be returned as this load's result. If the
        // model is already loaded, the Load is ignored and Ready comes back after one poll.
        std::this_thread::sleep_for(timings_.ready_poll);
        LocalModelState state = slot_.get();
        if (state.kind == Kind::Ready || state.kind == Kind::Failed) return state;
    }
}

void LocalModel::wait_idle() {
    while (slot_.get().kind != Kind::Idle) std::this_thread::sleep_for(timings_.idle_poll);
}

std::expected<std::string, std::string> LocalModel::generate(std::string_view system, std::string_view user,
                                                             std::uint64_t max_tokens) {
    if (slot_.get().kind != Kind::Ready) return std::unexpected(std::string("not ready"));
    auto [reply, answers] = core::make_channel<LocalModelJob::Answer>();
    // Shared with the job, because the job can still be queued or running after this call has
    // given up and returned.
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    const bool sent = send({.kind = LocalModelJob::Kind::Generate,
                            .system = std::string(system),
                            .user = std::string(user),
                            .max_tokens = max_tokens,
                            .reply = std::move(reply),
                            .cancelled = cancelled});
    // A job that can't be sent gets no answer, as one the thread never answers in time.
    if (!sent) return std::unexpected(std::string("took too long"));
    LocalModelJob::Answer answer;
    if (answers.recv_until(std::chrono::steady_clock::now() + timings_.generate_wait, answer) ==
        core::RecvStatus::Value)
        return answer;
    cancelled->store(true);  // the thread stops it at its next step instead of running it to the end
    return std::unexpected(std::string("took too long"));
}

// The loop for the time when no model is loaded. serve_load blocks while a model is in use and
// comes back here after an unload or a failed load, so a later Load can start over on the same
// thread. Warm and Unload have nothing to act on here.
void LocalModel::thread_main(core::Receiver<LocalModelJob> jobs) {
    while (auto job = jobs.recv()) {
        switch (job->kind) {
            case LocalModelJob::Kind::Load:
                serve_load(jobs);
                break;
            case LocalModelJob::Kind::Generate:
                job->reply.send(std::unexpected(std::string("not loaded")));
                break;
            case LocalModelJob::Kind::Warm:
            case LocalModelJob::Kind::Unload:
                break;
        }
    }
}

// Downloads beside the final path and renames at the end, so an unfinished download never appears
// under the model's own name. Also called by open_model to replace a damaged file.
std::expected<void, std::string> LocalModel::fetch_model_file(const core::ModelDownloadProgress& progress) {
    auto fetched = [&]() -> std::expected<void, std::string> {
        std::error_code ec;
        fs::create_directories(file_.path.parent_path(), ec);
        if (ec) return std::unexpected(core::os_error_text(ec.value()));
        progress(0.0);
        last_percent_.store(0);
        fs::path part = file_.path;
        part += ".part";
        const std::uint64_t total = file_.size;
        auto downloaded = download_(file_, part, [this, total, &progress](std::uint64_t bytes) {
            if (total == 0) return;
            // Reports once per whole percent: with the pinned size, 24,972,811 bytes still give 0
            // and are not reported, and 24,972,812 give 1. Capping bytes at twice the total keeps
            // the product and the cast small if more arrives than expected; the reported fraction
            // is capped at 1.0.
            const int percent = static_cast<int>(std::min<std::uint64_t>(bytes, total * 2) * 100 / total);
            if (last_percent_.exchange(percent) == percent) return;
            progress(std::min(1.0, static_cast<double>(bytes) / static_cast<double>(total)));
        });
        if (!downloaded) return downloaded;
        fs::rename(part, file_.path, ec);
        if (ec) return std::unexpected(core::os_error_text(ec.value()));
        return {};
    }();
    if (!fetched) core::log_line("local model: download failed (" + core::log_safe(fetched.error()) + ")");
    return fetched;
}

// The listener turns install stages into states for the slot; open_model gets it too, as it may
// have to go back to Downloading. Jobs sent during the load wait in the channel until serve_jobs
// reads them.
void LocalModel::serve_load(core::Receiver<LocalModelJob>& jobs) {
    const core::ModelStageListener enter = [this](core::ModelStage stage, double progress, const std::string& message) {
        switch (stage) {
            case core::ModelStage::Downloading:
                return slot_.set(downloading(progress));
            case core::ModelStage::Loading:
                return slot_.set({.kind = Kind::Loading});
            case core::ModelStage::Ready:
                return slot_.set({.kind = Kind::Ready});
            case core::ModelStage::Failed:
                return slot_.set(failed(message));
        }
    };
    std::unique_ptr<LlamaSession> model;
    const bool ready = core::download_then_load(
        {.present = file_complete(file_),
         .download = [&](const core::ModelDownloadProgress& progress) { return fetch_model_file(progress); },
         .load = [&]() -> std::expected<void, std::string> {
             auto opened = open_model(enter);
             if (!opened) return std::unexpected(opened.error());
             model = std::move(*opened);
             return {};
         },
         .enter = enter});
    if (ready) serve_jobs(std::move(model), jobs);
}

std::expected<std::unique_ptr<LlamaSession>, std::string> LocalModel::open_model(
    const core::ModelStageListener& enter) {
    const auto started = std::chrono::steady_clock::now();
    auto fail = [&](const std::string& error) {
        core::log_line("local model: " + core::log_safe(error));
        return std::unexpected(error);
    };
    if (auto backend = init_llama_backend(); !backend) return fail(backend.error());

    auto session = LlamaSession::open(file_.path, processors_);
    if (!session) {
        // A file of the right size that doesn't load may be damaged: check its digest, and fetch it again
        // when it is not the file that was asked for.
        const auto digest = core::sha256_file_hex(file_.path);
        // If the digest can't be computed, or it matches, a new download isn't called for, and the
        // loader's own error is reported.
        if (!digest || *digest == file_.sha256) return fail(session.error());
        core::log_line("local model: the model file is damaged, downloading it again");
        std::error_code ec;
        fs::remove(file_.path, ec);
        auto fetched =
            fetch_model_file([&](double progress) { enter(core::ModelStage::Downloading, progress, std::string()); });
        // Returned without fail, since fetch_model_file has already logged it.
        if (!fetched) return std::unexpected(fetched.error());
        // The download moved the state to Downloading, so Loading is announced again. The second
        // open is the last try.
        enter(core::ModelStage::Loading, 0.0, std::string());
        session = LlamaSession::open(file_.path, processors_);
        if (!session) return fail(session.error());
    }
    core::log_line("local model: ready in " + std::to_string(ms_since(started)) + " ms");
    return std::move(*session);
}

// Owns the session for as long as the model is loaded. A Load received here is ignored, because
// the model is already in memory.
void LocalModel::serve_jobs(std::unique_ptr<LlamaSession> session, core::Receiver<LocalModelJob>& jobs) {
    LlamaSession& model = *session;
    for (;;) {
        auto job = jobs.recv();
        if (!job || job->kind == LocalModelJob::Kind::Unload) break;
        switch (job->kind) {
            case LocalModelJob::Kind::Load:
            case LocalModelJob::Kind::Unload:
                break;
            case LocalModelJob::Kind::Warm: {
                const auto warm_started = std::chrono::steady_clock::now();
                model.set_stop_flag(nullptr);
                // Leaves the system prompt in the session's cache, so a Generate with the same
                // prompt has less to read. A prompt that was wholly cached still decodes its last
                // token and returns 1, which is why counts below 2 are not logged.
                const auto warmed = model.warm(job->system);
                if (!warmed)
                    core::log_line("local model: warm failed (" + core::log_safe(warmed.error()) + ")");
                else if (*warmed >= 2)
                    core::log_line("local model: warmed " + std::to_string(*warmed) + " tokens in " +
                                   std::to_string(ms_since(warm_started)) + " ms");
                break;
            }
            case LocalModelJob::Kind::Generate: {
                if (job->cancelled && job->cancelled->load()) break;  // its caller has already given up
                {
                    std::lock_guard guard(running_lock_);
                    running_cancel_ = job->cancelled;
                }
                if (closing_ && job->cancelled) job->cancelled->store(true);
                // The session keeps a bare pointer to the flag. The job keeps the flag alive
                // during the call, and the pointer is cleared before the job goes away.
                model.set_stop_flag(job->cancelled.get());
                auto answer = model.generate(job->system, job->user, job->max_tokens);
                model.set_stop_flag(nullptr);
                {
                    std::lock_guard guard(running_lock_);
                    running_cancel_.reset();
                }
                job->reply.send(std::move(answer));
                break;
            }
        }
    }
    // The session is freed before Idle is published, so when wait_idle sees that state the model's
    // memory has been given back.
    session.reset();
    core::log_line("local model: unloaded");
    slot_.set({.kind = Kind::Idle});
}

}  // namespace tovik::tidy
