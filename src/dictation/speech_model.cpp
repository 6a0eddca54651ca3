/*
 * Brings the speech model from the release host to a recognizer in memory and tells listeners how
 * far it has come. Status, recognizer and test settings share one static slot behind one mutex,
 * which is held for short reads and writes but not during the download, the unpacking, the load or
 * a listener's call. An install claims the download under the lock, fetches and unpacks the
 * archive if files are missing, creates the recognizer, and passes each stage through
 * set_speech_model_status. Two registrations at the end return the slot to its starting state.
 */
#include "dictation/speech_model.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "core/files.h"
#include "core/log.h"
#include "core/model_install.h"
#include "core/process_state.h"
#include "core/tasks.h"
#include "core/text.h"
#include "dictation/archive.h"
#include "dictation/asr.h"
#include "dictation/ctc.h"
#include "platform/platform.h"

namespace tovik::dictation {

namespace fs = std::filesystem;

namespace {

// Names the model folder, the archive and the working folder alike. A new name makes an installed
// model count as missing, and the archive's size and digest must change with it.
constexpr const char* kModelName = "sherpa-onnx-nemo-parakeet-tdt-0.6b-v3-int8";
// Joined between host and file name as it stands, so both its slashes are needed.
constexpr const char* kArchivePath = "/k2-fsa/sherpa-onnx/releases/download/asr-models/";

// The speech slot: the status and the loaded recognizer, under one lock.
struct SpeechSlot {
    // Guards every field below. It is not recursive: calling speech_model_status or another
    // function that locks the slot while holding it would deadlock.
    std::mutex lock;
    bool initialised = false;
    SpeechModelStatus status;
    std::shared_ptr<Recognizer> recognizer;
    std::optional<core::DownloadSpec> test_spec;
    core::DownloadHooks test_hooks;
};

// Built on first use, so code that runs during static initialisation can reach it too.
SpeechSlot& slot() {
    static SpeechSlot instance;
    return instance;
}

// Call with the lock held.
void initialise(SpeechSlot& s) {
    if (s.initialised) return;
    s.initialised = true;
    // Loading means here only that the files are on disk; no load has begun. That is why
    // ensure_speech_model does not return early on Loading.
    s.status.kind = speech_model_present() ? SpeechModelStatus::Kind::Loading : SpeechModelStatus::Kind::Missing;
}

std::vector<std::string> model_file_names() { return {std::begin(kSpeechModelFiles), std::end(kSpeechModelFiles)}; }

// Exactly 64 characters of 0-9 and a-f: an empty, shortened or upper-case digest is refused before
// anything is fetched.
bool is_lower_hex_digest(std::string_view text) {
    if (text.size() != 64) return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

void remove_all_quietly(const fs::path& path) {
    std::error_code ec;
    fs::remove_all(path, ec);
}

// Download, unpack and move into place. The error is the user's text after "Couldn't download the
// speech model: ".
std::expected<void, std::string> download_and_unpack(const core::ModelDownloadProgress& announce) {
    core::DownloadSpec source;
    core::DownloadHooks hooks;
    {
        auto& s = slot();
        std::lock_guard guard(s.lock);
        // Copied under the lock so that the long download runs without it, and a source changed
        // meanwhile applies to the next install only.
        source = s.test_spec.value_or(speech_model_download_spec());
        hooks = s.test_hooks;
    }
    // Nothing is accepted that can't be checked.
    if (!is_lower_hex_digest(source.sha256)) return std::unexpected("this build can't check the download");

    const fs::path model_dir = speech_model_dir();
    const fs::path models = model_dir.parent_path();
    std::error_code ec;
    fs::create_directories(models, ec);
    if (ec) return std::unexpected(core::os_error_text(ec.value()));
    const double size = static_cast<double>(source.size);
    // Capped at 1.0 should more bytes arrive than announced. For the build's archive of
    // 487'211'443 bytes, 121'802'861 bytes give about 0.25.
    const auto progress = [&](std::uint64_t bytes) { announce(std::min(static_cast<double>(bytes) / size, 1.0)); };
    const fs::path archive = partial_archive_path();
    if (auto done = core::download_file(source, archive, progress, hooks); !done) return std::unexpected(done.error());

    // Unpacked beside the model folder, not in it, so a half-unpacked model does not pass
    // speech_model_present.
    const fs::path work = models / (std::string(kModelName) + ".partial");
    if (auto placed = unpack_into_place(archive, work, model_dir, model_file_names()); !placed) {
        return std::unexpected(placed.error());
    }
    // A failed removal is ignored: the model is in place by now, and has_partial_download answers
    // false once it is.
    fs::remove(archive, ec);
    return {};
}

}  // namespace

// Progress and message are written only for the kind they belong to, so a reader must look at kind
// first.
core::OrderedJson speech_model_status_json(const SpeechModelStatus& status) {
    using Kind = SpeechModelStatus::Kind;
    core::OrderedJson out = core::OrderedJson::object();
    switch (status.kind) {
        case Kind::Missing:
            out["kind"] = "missing";
            break;
        case Kind::Downloading:
            out["kind"] = "downloading";
            out["progress"] = core::json_number(status.progress);
            break;
        case Kind::Loading:
            out["kind"] = "loading";
            break;
        case Kind::Ready:
            out["kind"] = "ready";
            break;
        case Kind::Failed:
            out["kind"] = "failed";
            out["message"] = status.message;
            break;
    }
    return out;
}

std::string speech_model_status_debug(const SpeechModelStatus& status) {
    using Kind = SpeechModelStatus::Kind;
    switch (status.kind) {
        case Kind::Missing:
            return "Missing";
        case Kind::Downloading:
            return "Downloading { progress: " + core::json_compact(core::json_number(status.progress)) + " }";
        case Kind::Loading:
            return "Loading";
        case Kind::Ready:
            return "Ready";
        case Kind::Failed:
            // The message goes through JSON for its quoting: quotes and line breaks inside it come
            // out escaped, and the text stays on one line.
            return "Failed { message: " + core::json_compact(core::OrderedJson(status.message)) + " }";
    }
    return "Missing";
}

fs::path speech_model_dir() { return core::data_dir() / "Models" / kModelName; }

// The suffix is appended, not set with replace_extension, because the folder name has a dot of its
// own: "...tdt-0.6b-v3-int8" would be cut to "...tdt-0".
fs::path partial_archive_path() {
    const fs::path dir = speech_model_dir();
    return dir.parent_path() / (dir.filename().string() + ".tar.bz2.part");
}

bool all_files_exist(const fs::path& folder, std::span<const std::string> names) {
    for (const auto& name : names) {
        // The error_code form turns a missing folder or an unreadable entry into "not there"
        // instead of an exception.
        std::error_code ec;
        if (!fs::is_regular_file(folder / name, ec)) return false;
    }
    return true;
}

bool speech_model_present() { return all_files_exist(speech_model_dir(), model_file_names()); }

bool has_partial_download() {
    if (speech_model_present()) return false;
    std::error_code ec;
    return fs::is_regular_file(partial_archive_path(), ec);
}

SpeechModelStatus speech_model_status() {
    auto& s = slot();
    std::lock_guard guard(s.lock);
    initialise(s);
    return s.status;
}

void set_speech_model_status(SpeechModelStatus status, const SpeechModelListener& listener) {
    {
        auto& s = slot();
        std::lock_guard guard(s.lock);
        // Without this, the first later read would run initialise and overwrite the status just
        // set with one taken from the disk.
        s.initialised = true;
        s.status = status;
    }
    // Called after the lock is released, so a listener may itself ask for the status or the
    // recognizer.
    if (listener) listener(status);
}

std::shared_ptr<Recognizer> loaded_recognizer() {
    auto& s = slot();
    std::lock_guard guard(s.lock);
    return s.recognizer;
}

void emit_model_state(SpeechModelNeeds& needs, const SpeechModelStatus& status) {
    // The status is built as ordered JSON while emit takes the plain type, hence the way through
    // text.
    needs.emit("main", "model-state", core::Json::parse(core::json_compact(speech_model_status_json(status))));
    using Kind = SpeechModelStatus::Kind;
    // Missing, Downloading and Loading are passing states: the page hears of them, but the model
    // has not settled.
    if (status.kind != Kind::Ready && status.kind != Kind::Failed) return;
    std::optional<std::string> problem;
    if (status.kind == Kind::Failed) problem = "Speech model: " + status.message;
    bool mic_blocked = false;
    // Without an audio platform the microphone counts as not blocked.
    if (auto& audio = platform::current().audio) mic_blocked = audio->mic_blocked_by_privacy();
    needs.speech_model_settled(problem, mic_blocked);
}

core::DownloadSpec speech_model_download_spec() {
    return core::DownloadSpec{model_release_host() + kArchivePath + kModelName + ".tar.bz2",
                              std::string(kSpeechModelArchiveSha256), kSpeechModelArchiveSize};
}

void ensure_speech_model(const SpeechModelListener& listener) {
    using Kind = SpeechModelStatus::Kind;
    bool download = false;
    {
        auto& s = slot();
        std::lock_guard guard(s.lock);
        initialise(s);
        // Missing, Loading and Failed go on, so a failed install is retried by calling again.
        if (s.status.kind == Kind::Downloading || s.status.kind == Kind::Ready) return;
        if (!speech_model_present()) {
            download = true;
            // Set under the same lock as the test above: a second caller finds Downloading and
            // returns.
            s.status = SpeechModelStatus{Kind::Downloading, 0.0, {}};
        }
    }
    const bool ready = core::download_then_load(
        {.present = !download,
         .download = [](const core::ModelDownloadProgress& progress) -> std::expected<void, std::string> {
             progress(0.0);  // the slot holds it already: the listener hears it
             if (auto done = download_and_unpack(progress); !done) {
                 core::log_line("parakeet: download failed (" + core::log_safe(done.error()) + ")");
                 return std::unexpected("Couldn't download the speech model: " + done.error());
             }
             return {};
         },
         .load = []() -> std::expected<void, std::string> {
             const auto started = std::chrono::steady_clock::now();
             // Created outside the lock, so status readers don't wait for the load.
             auto recognizer = create_recognizer(speech_model_dir());
             if (!recognizer) return std::unexpected(std::string("Couldn't load the speech model"));
             {
                 auto& s = slot();
                 std::lock_guard guard(s.lock);
                 // Stored before the load reports success. A recognizer this replaces lives on
                 // while a caller still holds it.
                 s.recognizer = std::move(*recognizer);
             }
             const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
             core::log_line("parakeet: ready in " + core::one_decimal(seconds) + "s");
             return {};
         },
         .enter =
             [&](core::ModelStage stage, double progress, const std::string& message) {
                 // Only Downloading carries the progress and only Failed the message; the other
                 // stages reset both.
                 switch (stage) {
                     case core::ModelStage::Downloading:
                         return set_speech_model_status({Kind::Downloading, progress, {}}, listener);
                     case core::ModelStage::Loading:
                         return set_speech_model_status({Kind::Loading, 0.0, {}}, listener);
                     case core::ModelStage::Ready:
                         return set_speech_model_status({Kind::Ready, 0.0, {}}, listener);
                     case core::ModelStage::Failed:
                         return set_speech_model_status({Kind::Failed, 0.0, message}, listener);
                 }
             }});
    // Reached only by a call that made the model ready itself, not by one that returned early
    // above.
    if (ready) ensure_ctc_model();
}

void spawn_speech_model_install(std::shared_ptr<SpeechModelNeeds> needs) {
    // Both lambdas hold the shared pointer by value, which keeps the needs alive for as long as
    // the detached thread runs.
    auto started = core::start_detached("speech-model", [needs] {
        ensure_speech_model([needs](const SpeechModelStatus& s) { emit_model_state(*needs, s); });
    });
    if (!started) {
        std::fputs("failed to spawn thread\n", stderr);
        std::abort();
    }
}

void set_speech_model_source_for_tests(std::optional<core::DownloadSpec> source, core::DownloadHooks hooks) {
    auto& s = slot();
    std::lock_guard guard(s.lock);
    s.test_spec = std::move(source);
    s.test_hooks = std::move(hooks);
}

namespace {

// A program that starts again: the slot not initialised, no status, no recognizer.
void forget_speech_model() {
    auto& s = slot();
    std::lock_guard guard(s.lock);
    s.initialised = false;
    s.status = {};
    // Drops the slot's reference only; test source and hooks stay, as the second registration
    // below resets those.
    s.recognizer.reset();
}

// The constant exists for its initialiser, which registers the reset before main runs.
[[maybe_unused]] const bool kForgetSpeechModel =
    core::register_process_state(core::ProcessState::Stores, forget_speech_model);

// Tests' set-up back to the real one: the build's speech model source and the real downloader.
[[maybe_unused]] const bool kBuildsSpeechModelSource =
    core::register_process_state(core::ProcessState::SetUps, [] { set_speech_model_source_for_tests(std::nullopt); });

}  // namespace

}  // namespace tovik::dictation
