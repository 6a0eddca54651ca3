// One finished recording, as the microphone capture hands it to the engine and the pipeline.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tovik::dictation {

struct CaptureResult {
    std::vector<float> samples;  // mono, at the device's own rate (never resampled here)
    std::string mic;             // the opened device's name
    std::uint32_t rate = 16000;  // Hz; 16000 when no stream was open
    float peak = 0.0f;           // highest chunk RMS of the capture, not capped
    bool lost = false;           // the device went away during the capture
};

}  // namespace tovik::dictation
