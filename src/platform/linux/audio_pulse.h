// Audio input devices through the PulseAudio client library (also served by PipeWire).
#pragma once

#include "platform/audio.h"

namespace tovik::platform::linux_desktop {

// Each call makes its own short-lived connection (about 2 s at most to connect and 2 s to list), so
// it is thread-safe and may block: call it off the main thread.
class PulseAudio : public Audio {
public:
    // The description (else the name) of every source that is not a sink's monitor, in the server's
    // order. Errors: "couldn't reach the sound server ({reason})", "couldn't list the microphones ({reason})".
    std::expected<std::vector<std::string>, std::string> input_device_names() override;
    // Linux has no per-app microphone privacy switch: always false.
    bool mic_blocked_by_privacy() override { return false; }
};

}  // namespace tovik::platform::linux_desktop
