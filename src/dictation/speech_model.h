// The speech model: its files in the data folder, its install (download, unpack, load) and the shared
// status the pages see ("model-state" and the status record).
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "dictation/page_events.h"
#include "core/json.h"
#include "core/download.h"

namespace tovik::dictation {

class Recognizer;

struct SpeechModelStatus {
    enum class Kind { Missing, Downloading, Loading, Ready, Failed };
    Kind kind = Kind::Missing;
    double progress = 0.0;  // 0..1, while downloading
    std::string message;    // when failed

    bool operator==(const SpeechModelStatus&) const = default;
};

// {"kind":"missing"}, {"kind":"downloading","progress":0.5}, {"kind":"failed","message":"..."}
core::OrderedJson speech_model_status_json(const SpeechModelStatus& status);
// "Missing", "Downloading { progress: 0.5 }", "Loading", "Ready", "Failed { message: \"...\" }"
std::string speech_model_status_debug(const SpeechModelStatus& status);

// Receives every status change, after the slot's lock is released. Runs on the installing thread.
using SpeechModelListener = std::function<void(const SpeechModelStatus&)>;

// The speech model archive as the release host publishes it: its size in bytes (also the progress
// denominator) and its SHA-256.
inline constexpr std::uint64_t kSpeechModelArchiveSize = 487'211'443;
inline constexpr std::string_view kSpeechModelArchiveSha256 =
    "1495e91b59d7fc53ddca91f3431758ec99f8fa253fdb0e1e851be0f72b14b0f9";

// data_dir()/Models/sherpa-onnx-nemo-parakeet-tdt-0.6b-v3-int8
std::filesystem::path speech_model_dir();
// The model folder's sibling "<folder name>.tar.bz2.part": the archive while it is incomplete or not unpacked.
std::filesystem::path partial_archive_path();
// All four model files are regular files (tested in the order encoder, decoder, joiner, tokens).
bool speech_model_present();
// Not present, and the ".part" archive is a regular file.
bool has_partial_download();
// Every name joined to folder is a regular file; stops at the first that is not.
bool all_files_exist(const std::filesystem::path& folder, std::span<const std::string> names);

// A copy of the slot's status, taken under its lock. The slot starts as Loading when the model files
// are present at its first use, else Missing. Any thread.
SpeechModelStatus speech_model_status();
// Replaces the status under the lock, then calls the listener (when given) with it.
void set_speech_model_status(SpeechModelStatus status, const SpeechModelListener& listener = {});

// The loaded recognizer, or none before the status has reached Ready. The caller's reference keeps it
// alive outside the lock. Any thread.
std::shared_ptr<Recognizer> loaded_recognizer();

// What the installs the program starts need of the rest of the program. Implemented by the application;
// install thread.
class SpeechModelNeeds : public virtual PageEvents {
public:
    // The model has settled: no problem when Ready, "Speech model: {message}" when Failed; whether the
    // system's privacy settings keep the microphone from Tovik.
    virtual void speech_model_settled(const std::optional<std::string>& problem, bool mic_blocked) = 0;
};

// The listener of the installs the program starts: "model-state" with the status's JSON to "main";
// for Ready and Failed also tells the needs that the model has settled.
void emit_model_state(SpeechModelNeeds& needs, const SpeechModelStatus& status);

// Makes the speech model ready: downloads and unpacks it when files are missing, then loads it.
// Returns at once while another install is downloading or the model is ready (the test and the switch
// to Downloading are one step, so two installs started together download once). Blocks for the whole
// install; its outcome is the slot's status and recognizer.
void ensure_speech_model(const SpeechModelListener& listener);

// Runs ensure_speech_model(emit_model_state to `needs`) on a new detached thread "speech-model" that ends
// with the install (bounded by the download's stall limit) and does not wait for it. Ends the program
// ("failed to spawn thread") when the thread can't be started.
void spawn_speech_model_install(std::shared_ptr<SpeechModelNeeds> needs);

// The archive this build downloads: the release host (model_release_host()), the fixed path, size and digest.
core::DownloadSpec speech_model_download_spec();

// Test seam: replaces the archive's source and the downloader's hooks (none restores the build's).
void set_speech_model_source_for_tests(std::optional<core::DownloadSpec> source, core::DownloadHooks hooks = {});

}  // namespace tovik::dictation
