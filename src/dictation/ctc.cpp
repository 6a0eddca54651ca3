/*
 * Brings a speech model from a release archive to rows of token log-probabilities.
 * ensure_ctc_model drives the set-up: it downloads and unpacks the files when they are missing,
 * loads them into an ONNX Runtime session, builds the encoder and puts the finished pair in the
 * boost slot. Readers take a shared reference from that slot and pass its model to run_ctc, which
 * needs no lock here. The runtime environment, the download source and the slot are process-wide,
 * each behind its own mutex. Fallible steps return their error as text, and ensure_ctc_model logs
 * it instead of passing it on.
 */
#include "dictation/ctc.h"

#include <onnxruntime_c_api.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <mutex>

#include "core/files.h"
#include "core/log.h"
#include "core/process_state.h"
#include "core/text.h"
#include "dictation/archive.h"
#include "dictation/asr.h"

namespace tovik::dictation {

namespace fs = std::filesystem;

namespace {

#ifndef TOVIK_MODEL_HOST
#define TOVIK_MODEL_HOST "https://github.com"
#endif
// Begins and ends with a slash because it is joined between the host, which brings none at its
// end, and the archive's name.
constexpr const char* kArchivePath = "/k2-fsa/sherpa-onnx/releases/download/asr-models/";

// Looked up once; null when the linked runtime can't serve table version 17. load_ctc_model checks
// for that null. The release functors below don't, because a handle to release can only have come
// from a table that was found.
const OrtApi* ort_api() {
    static const OrtApi* api = []() -> const OrtApi* {
        const OrtApiBase* base = OrtGetApiBase();
        return base ? base->GetApi(17) : nullptr;
    }();
    return api;
}

// A failing call's status as its message; the status is released.
std::string status_text(const OrtApi* api, OrtStatus* status) {
    // The message belongs to the status, so it is copied before the status is released.
    std::string text = api->GetErrorMessage(status);
    api->ReleaseStatus(status);
    return text;
}

struct ValueRelease {
    void operator()(OrtValue* value) const { ort_api()->ReleaseValue(value); }
};
using Value = std::unique_ptr<OrtValue, ValueRelease>;

struct OptionsRelease {
    void operator()(OrtSessionOptions* options) const { ort_api()->ReleaseSessionOptions(options); }
};

struct ShapeRelease {
    void operator()(OrtTensorTypeAndShapeInfo* info) const { ort_api()->ReleaseTensorTypeAndShapeInfo(info); }
};

// The environment lives for the process once created; creating it again would fail.
std::expected<OrtEnv*, std::string> ort_env(const OrtApi* api) {
    // Guards both the check and the creation, so two threads loading at once still create a single
    // environment.
    static std::mutex lock;
    static OrtEnv* env = nullptr;
    std::lock_guard guard(lock);
    if (env) return env;
    if (OrtStatus* s = api->CreateEnv(ORT_LOGGING_LEVEL_ERROR, "tovik-ctc", &env)) {
        // A failed creation leaves no environment behind, so the next load tries again.
        env = nullptr;
        return std::unexpected(status_text(api, s));
    }
    return env;
}

// What download_ctc_model fetches and how. An empty test_source means the build's own archive.
struct CtcSource {
    std::mutex lock;
    std::optional<core::DownloadSpec> test_source;
    core::DownloadHooks hooks;
};

CtcSource& ctc_source() {
    static CtcSource source;
    return source;
}

struct BoostSlot {
    std::mutex lock;
    std::shared_ptr<const BoostModel> model;
};

// Built on first use, so it doesn't depend on the order in which globals are initialised.
BoostSlot& boost_slot() {
    static BoostSlot slot;
    return slot;
}

std::string one_decimal(double value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.1f", value);
    return buffer;
}

// The files taken out of the archive. load_ctc_model opens the same two names, so a change here
// needs one there.
const std::vector<std::string> kCtcFiles = {"model.int8.onnx", "tokens.txt"};

}  // namespace

void OrtSessionRelease::operator()(OrtSession* session) const { ort_api()->ReleaseSession(session); }
void OrtMemoryInfoRelease::operator()(OrtMemoryInfo* info) const { ort_api()->ReleaseMemoryInfo(info); }

fs::path ctc_model_dir() { return core::data_dir() / "Models" / kCtcModelName; }

std::expected<std::vector<std::string>, std::string> read_ctc_tokens(std::string_view text) {
    std::vector<std::string> vocab;
    const std::vector<std::string_view> lines = core::text_lines(text);
    for (std::string_view line : lines) {
        // The last space divides text from id, so a token's text may hold spaces itself. A line
        // without any space is skipped, not refused.
        const std::size_t space = line.rfind(' ');
        if (space == std::string_view::npos) continue;
        std::string_view number = line.substr(space + 1);
        while (!number.empty() && std::isspace(static_cast<unsigned char>(number.front()))) number.remove_prefix(1);
        while (!number.empty() && std::isspace(static_cast<unsigned char>(number.back()))) number.remove_suffix(1);
        if (number.starts_with('+')) number.remove_prefix(1);
        // At most nine digits keep the id below 1,000,000,000, so the sum in the loop can't
        // overflow even a 32-bit size.
        if (number.empty() || number.size() > 9) return std::unexpected("bad tokens.txt");
        std::size_t id = 0;
        for (char c : number) {
            if (c < '0' || c > '9') return std::unexpected("bad tokens.txt");
            id = id * 10 + static_cast<std::size_t>(c - '0');
        }
        // Every id has its own line, so none can reach the line count: the vocabulary stays as small
        // as the file, whatever number a line holds.
        if (id >= lines.size()) return std::unexpected("bad tokens.txt");
        // The table only grows, and ids may come in any order: "a 0", "b 2", "c 1" take it to 1
        // entry, then 3, and the last line fills the gap left at 1.
        if (vocab.size() < id + 1) vocab.resize(id + 1);
        vocab[id] = std::string(line.substr(0, space));
    }
    if (vocab.size() < 2) return std::unexpected("empty tokens.txt");
    return vocab;
}

std::string model_release_host() { return core::env_text_or("TOVIK_MODEL_HOST", TOVIK_MODEL_HOST); }

core::DownloadSpec ctc_model_download_spec() {
    return core::DownloadSpec{model_release_host() + kArchivePath + std::string(kCtcModelName) + ".tar.bz2",
                              std::string(kCtcArchiveSha256), kCtcArchiveSize};
}

// Works in three places side by side: the archive, the unpacking folder and the final folder.
// Blocks until the model is placed or a step fails.
std::expected<void, std::string> download_ctc_model(const fs::path& folder, const core::DownloadProgress& progress) {
    const fs::path parent = folder.parent_path();
    // The sibling names are built from the folder's last part, so a path ending in a slash, or one
    // without a parent, is refused.
    if (parent.empty() || folder.filename().empty()) return std::unexpected("bad folder");
    core::DownloadSpec source;
    core::DownloadHooks hooks;
    {
        // Source and hooks are copied under the lock and used after it, so a long download never
        // holds up a caller that sets them.
        auto& s = ctc_source();
        std::lock_guard guard(s.lock);
        source = s.test_source.value_or(ctc_model_download_spec());
        hooks = s.hooks;
    }
    // Fetched once in spirit: the downloader's tries follow each other without its waits, so a
    // machine offline learns at once that names won't be boosted.
    if (!hooks.sleep) hooks.sleep = [](std::chrono::seconds) {};
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return std::unexpected(core::os_error_text(ec.value()));
    const fs::path archive = parent / (folder.filename().string() + ".tar.bz2.part");
    // On failure this function leaves the partial archive where it is, which is what lets a later
    // call resume it.
    if (auto done = core::download_file(source, archive, progress, hooks); !done) return std::unexpected(done.error());

    const fs::path work = parent / (folder.filename().string() + ".partial");
    if (auto placed = unpack_into_place(archive, work, folder, kCtcFiles); !placed)
        return std::unexpected(placed.error());
    // Removed only after the files are in place. The error code is ignored, since a leftover
    // archive doesn't make the model unusable.
    fs::remove(archive, ec);
    return {};
}

std::expected<CtcModel, std::string> load_ctc_model(const fs::path& folder, int threads) {
    const OrtApi* api = ort_api();
    if (!api) return std::unexpected("no ONNX Runtime");
    // Reading stops being accepted above 16 MiB. The vocabulary is checked before the costlier
    // session is created.
    auto text = core::read_file(folder / "tokens.txt", 16 * 1024 * 1024);
    if (!text) return std::unexpected(text.error());
    auto vocab = read_ctc_tokens(*text);
    if (!vocab) return std::unexpected(vocab.error());

    auto env = ort_env(api);
    if (!env) return std::unexpected(env.error());
    OrtSessionOptions* raw_options = nullptr;
    if (OrtStatus* s = api->CreateSessionOptions(&raw_options)) return std::unexpected(status_text(api, s));
    // Owned from here on, so the early returns below release the options too.
    const std::unique_ptr<OrtSessionOptions, OptionsRelease> options(raw_options);
    if (OrtStatus* s = api->SetIntraOpNumThreads(options.get(), threads)) return std::unexpected(status_text(api, s));
    if (OrtStatus* s = api->SetSessionGraphOptimizationLevel(options.get(), ORT_ENABLE_ALL)) {
        return std::unexpected(status_text(api, s));
    }
    CtcModel model;
    model.api = api;
    OrtSession* session = nullptr;
    // ONNX Runtime takes the system's own path characters (UTF-16 on Windows).
    const auto path = (folder / "model.int8.onnx").native();
    // path is a copy on purpose: native() refers into a temporary that is already gone, and a
    // reference to it would dangle.
    if (OrtStatus* s = api->CreateSession(*env, path.c_str(), options.get(), &session)) {
        return std::unexpected(status_text(api, s));
    }
    // Handed to the model at once, so a failure in the next step releases the session with it.
    model.session.reset(session);
    OrtMemoryInfo* memory = nullptr;
    if (OrtStatus* s = api->CreateCpuMemoryInfo(OrtDeviceAllocator, OrtMemTypeDefault, &memory)) {
        return std::unexpected(status_text(api, s));
    }
    model.memory.reset(memory);
    model.vocab = std::move(*vocab);
    // The filters and the window don't depend on the audio, so they are computed once here and
    // reused by each run_ctc call.
    model.mel_filters = build_mel_filterbank();
    model.window = hann_window(kFrameLength);
    return model;
}

std::vector<std::vector<float>> chunk_logprobs(std::span<const float> values, std::size_t width) {
    std::vector<std::vector<float>> rows;
    // A zero width would divide by zero in the reserve and keep the loop from advancing.
    if (width == 0) return rows;
    rows.reserve(values.size() / width);
    // Only whole rows are copied: 7 values at width 3 give two rows, and the seventh value is
    // dropped.
    for (std::size_t at = 0; at + width <= values.size(); at += width) {
        rows.emplace_back(values.begin() + static_cast<std::ptrdiff_t>(at),
                          values.begin() + static_cast<std::ptrdiff_t>(at + width));
    }
    return rows;
}

std::expected<std::vector<std::vector<float>>, std::string> run_ctc(const CtcModel& model,
                                                                    std::span<const float> samples) {
    // Too little audio is a success without rows, and it is decided before the model is looked at.
    if (samples.size() < kMinFeatureSamples) return std::vector<std::vector<float>>{};
    const OrtApi* api = model.api;
    if (!api || !model.session || !model.memory) return std::unexpected("no ONNX Runtime");
    LogMel features = log_mel_features(samples, model.mel_filters, model.window);
    // A local variable, not a temporary, because the length tensor below points straight at it.
    std::int64_t frames = static_cast<std::int64_t>(features.frames);
    // A batch of one, then bands, then frames, so the values must lie band after band.
    const std::int64_t feature_shape[3] = {1, static_cast<std::int64_t>(kMelBands), frames};
    const std::int64_t length_shape[1] = {1};

    OrtValue* raw = nullptr;
    // The tensor borrows the feature memory without copying, so features has to live until Run has
    // returned. The same holds for frames.
    if (OrtStatus* s = api->CreateTensorWithDataAsOrtValue(model.memory.get(), features.values.data(),
                                                           features.values.size() * sizeof(float), feature_shape, 3,
                                                           ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &raw)) {
        return std::unexpected(status_text(api, s));
    }
    const Value signal(raw);
    raw = nullptr;
    if (OrtStatus* s = api->CreateTensorWithDataAsOrtValue(model.memory.get(), &frames, sizeof frames, length_shape, 1,
                                                           ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64, &raw)) {
        return std::unexpected(status_text(api, s));
    }
    const Value length(raw);

    // These names, and the output's, must match the model's graph, or Run fails.
    const char* input_names[] = {"audio_signal", "length"};
    const OrtValue* inputs[] = {signal.get(), length.get()};
    const char* output_names[] = {"logprobs"};
    // Null asks the runtime to allocate the output itself; the Value below then owns it.
    OrtValue* output_raw = nullptr;
    if (OrtStatus* s = api->Run(model.session.get(), nullptr, input_names, inputs, 2, output_names, 1, &output_raw)) {
        return std::unexpected(status_text(api, s));
    }
    const Value output(output_raw);

    OrtTensorTypeAndShapeInfo* info_raw = nullptr;
    if (OrtStatus* s = api->GetTensorTypeAndShape(output.get(), &info_raw)) return std::unexpected(status_text(api, s));
    const std::unique_ptr<OrtTensorTypeAndShapeInfo, ShapeRelease> info(info_raw);
    std::size_t rank = 0;
    if (OrtStatus* s = api->GetDimensionsCount(info.get(), &rank)) return std::unexpected(status_text(api, s));
    // Checked before the dimensions are read, because dims has room for exactly three.
    if (rank != 3) return std::unexpected("unexpected output rank " + std::to_string(rank));
    std::int64_t dims[3] = {};
    if (OrtStatus* s = api->GetDimensions(info.get(), dims, 3)) return std::unexpected(status_text(api, s));
    if (dims[2] <= 0) return std::unexpected("the model gave rows of no tokens");
    if (dims[0] < 0 || dims[1] < 0) return std::unexpected("unexpected output shape");
    float* data = nullptr;
    if (OrtStatus* s = api->GetTensorMutableData(output.get(), reinterpret_cast<void**>(&data))) {
        return std::unexpected(status_text(api, s));
    }
    const std::size_t rows = static_cast<std::size_t>(dims[1]);
    const std::size_t width = static_cast<std::size_t>(dims[2]);
    // The data belongs to output, so the rows are copied before it is released. A shape of {1, 25,
    // 1000} gives 25 rows of 1000 values, which is 2 seconds of audio at 0.08 each.
    return chunk_logprobs(std::span<const float>(data, rows * width), width);
}

std::shared_ptr<const BoostModel> loaded_boost_model() {
    auto& slot = boost_slot();
    std::lock_guard guard(slot.lock);
    return slot.model;
}

void set_boost_model(std::shared_ptr<const BoostModel> model) {
    auto& slot = boost_slot();
    std::lock_guard guard(slot.lock);
    // Drops the slot's reference to the previous model. If no caller holds another, its session is
    // released here, under the lock.
    slot.model = std::move(model);
}

void ensure_ctc_model() {
    const fs::path folder = ctc_model_dir();
    if (!ctc_files_present(folder)) {
        core::log_line("boosting: downloading the CTC model");
        if (auto done = download_ctc_model(folder, [](std::uint64_t) {}); !done) {
            core::log_line("boosting: download failed (" + core::log_safe(done.error()) + "); names won't be boosted");
            return;
        }
    }
    // Started after any download, so the logged time covers loading and encoder building only.
    const auto started = std::chrono::steady_clock::now();
    auto model = load_ctc_model(folder, recognizer_threads());
    if (!model) {
        core::log_line("boosting: couldn't load the CTC model (" + core::log_safe(model.error()) + ")");
        return;
    }
    auto boost = std::make_shared<BoostModel>();
    // Must come before the move below, which takes the vocabulary away from model.
    boost->encoder = build_token_encoder(model->vocab);
    boost->model = std::move(*model);
    // Published only when complete, so a reader finds either no model or one with its encoder.
    set_boost_model(std::move(boost));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    core::log_line("boosting: ready in " + one_decimal(seconds) + "s");
}

void set_ctc_model_source_for_tests(std::optional<core::DownloadSpec> source, core::DownloadHooks hooks) {
    auto& s = ctc_source();
    std::lock_guard guard(s.lock);
    s.test_source = std::move(source);
    s.hooks = std::move(hooks);
}

namespace {

// Tests' set-up back to the real one: the build's CTC model source and the real downloader.
[[maybe_unused]] const bool kBuildsCtcSource =
    core::register_process_state(core::ProcessState::SetUps, [] { set_ctc_model_source_for_tests(std::nullopt); });

// A program that starts again has no boost model.
[[maybe_unused]] const bool kNoBoostModel =
    core::register_process_state(core::ProcessState::Stores, [] { set_boost_model(nullptr); });

}  // namespace

}  // namespace tovik::dictation
