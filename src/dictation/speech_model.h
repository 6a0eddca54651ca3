// The speech model's state, as the pages see it ("model-state" and the status record).
#pragma once

#include <string>

#include "core/json.h"

namespace tovik::dictation {

struct SpeechModelStatus {
    enum class Kind { Missing, Downloading, Loading, Ready, Failed };
    Kind kind = Kind::Missing;
    double progress = 0.0;  // 0..1, while downloading
    std::string message;    // when failed

    bool operator==(const SpeechModelStatus&) const = default;
};

// {"kind":"missing"}, {"kind":"downloading","progress":0.5}, {"kind":"failed","message":"..."}
core::OrderedJson speech_model_status_json(const SpeechModelStatus& status);

// A copy of the shared slot, taken under its lock. Any thread.
SpeechModelStatus speech_model_status();
void set_speech_model_status(SpeechModelStatus status);

}  // namespace tovik::dictation
