// Audio input devices (capture comes with the dictation engine).
#pragma once

#include <expected>
#include <string>
#include <vector>

namespace tovik::platform {

class Audio {
public:
    virtual ~Audio() = default;
    // Names of the active input devices in the order the system lists them.
    virtual std::expected<std::vector<std::string>, std::string> input_device_names() = 0;
    // Whether the system's privacy settings deny this program the microphone.
    virtual bool mic_blocked_by_privacy() = 0;
};

}  // namespace tovik::platform
