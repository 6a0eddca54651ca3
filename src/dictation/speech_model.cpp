#include "dictation/speech_model.h"

#include <mutex>

namespace tovik::dictation {

namespace {
std::mutex g_lock;
SpeechModelStatus g_status;
}  // namespace

core::OrderedJson speech_model_status_json(const SpeechModelStatus& status) {
    using Kind = SpeechModelStatus::Kind;
    core::OrderedJson out = core::OrderedJson::object();
    switch (status.kind) {
        case Kind::Missing: out["kind"] = "missing"; break;
        case Kind::Downloading:
            out["kind"] = "downloading";
            out["progress"] = core::json_number(status.progress);
            break;
        case Kind::Loading: out["kind"] = "loading"; break;
        case Kind::Ready: out["kind"] = "ready"; break;
        case Kind::Failed:
            out["kind"] = "failed";
            out["message"] = status.message;
            break;
    }
    return out;
}

SpeechModelStatus speech_model_status() {
    std::lock_guard guard(g_lock);
    return g_status;
}

void set_speech_model_status(SpeechModelStatus status) {
    std::lock_guard guard(g_lock);
    g_status = std::move(status);
}

}  // namespace tovik::dictation
