// The vocabulary boost's CTC model: its download (size- and digest-checked), its load on ONNX Runtime
// (C API table 17), its run over 16 kHz audio, and the boost slot that shares the loaded model.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/download.h"
#include "dictation/features.h"
#include "dictation/token_encoder.h"

struct OrtApi;
struct OrtSession;
struct OrtMemoryInfo;

namespace tovik::dictation {

// The CTC model archive: its name, pinned size and SHA-256.
inline constexpr std::string_view kCtcModelName = "sherpa-onnx-nemo-parakeet_tdt_ctc_110m-en-36000-int8";
inline constexpr std::uint64_t kCtcArchiveSize = 104'337'827;
inline constexpr std::string_view kCtcArchiveSha256 =
    "17f945007b52ccd8b7200ffc7c5652e9e8e961dfdf479cefcabd06cf5703630b";

// The release host of the speech models (the transducer and this one): `TOVIK_MODEL_HOST` when the
// environment names one (tests point it at a loopback server), else the build's. Any thread.
std::string model_release_host();
// The CTC model archive this build downloads: the release host, the fixed path, size and digest.
core::DownloadSpec ctc_model_download_spec();

// Seconds of audio per output row, and the rows the model reduces the 10 ms feature frames to.
inline constexpr double kCtcFrameSeconds = 0.08;

// Release functions of the ONNX Runtime handles a model owns (the API table is process-wide).
struct OrtSessionRelease {
    void operator()(OrtSession* session) const;
};
struct OrtMemoryInfoRelease {
    void operator()(OrtMemoryInfo* info) const;
};

// A loaded CTC model. Never changed after loading; run_ctc may run on several threads at once.
struct CtcModel {
    std::vector<MelFilter> mel_filters;
    std::vector<float> window;
    std::vector<std::string> vocab;  // token id → text; the blank is the last id
    const OrtApi* api = nullptr;
    std::unique_ptr<OrtSession, OrtSessionRelease> session;
    std::unique_ptr<OrtMemoryInfo, OrtMemoryInfoRelease> memory;
};

// data_dir()/Models/<kCtcModelName>
std::filesystem::path ctc_model_dir();

// tokens.txt's text as the vocabulary: per line "text id" split at the last space ("bad tokens.txt"
// when the id is not a number or not below the number of lines), gaps filled with empty texts, a later
// line for an id wins. Fewer than 2 entries: "empty tokens.txt".
std::expected<std::vector<std::string>, std::string> read_ctc_tokens(std::string_view text);

// Downloads the archive to "<folder>.tar.bz2.part" beside folder (resumed, size and digest checked;
// the downloader's tries follow each other without waiting),
// unpacks model.int8.onnx and tokens.txt into "<folder>.partial" and moves that to folder. Errors:
// the downloader's text, "bad folder", "the download was incomplete", archive and file-system texts.
std::expected<void, std::string> download_ctc_model(const std::filesystem::path& folder,
                                                    const core::DownloadProgress& progress);

// Loads folder/model.int8.onnx with folder/tokens.txt. Errors: "no ONNX Runtime", the tokens texts
// above, the file system's and ONNX Runtime's own messages.
std::expected<CtcModel, std::string> load_ctc_model(const std::filesystem::path& folder, int threads);

// The model's log-probability rows (one per 80 ms of audio, each of vocabulary size) for mono 16 kHz
// samples; no rows below 240 samples. Errors: ONNX Runtime's messages, "unexpected output rank {}",
// "the model gave rows of no tokens".
std::expected<std::vector<std::vector<float>>, std::string> run_ctc(const CtcModel& model,
                                                                    std::span<const float> samples);

// values cut into rows of width; a zero width gives no rows.
std::vector<std::vector<float>> chunk_logprobs(std::span<const float> values, std::size_t width);

// The boost slot's content: a model and the encoder built from its vocabulary.
struct BoostModel {
    CtcModel model;
    TokenEncoder encoder;
};

// The loaded boost model or none; the caller's reference keeps it alive outside the slot's lock.
std::shared_ptr<const BoostModel> loaded_boost_model();
// Replaces the slot's content (none empties it).
void set_boost_model(std::shared_ptr<const BoostModel> model);

// Makes the boost model ready after the speech model: downloads the CTC model when its files are
// missing, loads it, builds its encoder and fills the boost slot. Failures are logged and only leave
// the boost off. Blocks; runs on the installing thread.
void ensure_ctc_model();

// Test seam: the archive's source and the downloader's hooks (none restores the build's).
void set_ctc_model_source_for_tests(std::optional<core::DownloadSpec> source, core::DownloadHooks hooks = {});

}  // namespace tovik::dictation
