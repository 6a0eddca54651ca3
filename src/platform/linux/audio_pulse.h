// Audio input devices and capture through the PulseAudio client library (also served by PipeWire).
#pragma once

#include <memory>
#include <mutex>

#include "platform/audio.h"

namespace tovik::platform::linux_desktop {

// One connection to the sound server (a threaded main loop), made on first use and made again when it
// broke or stopped answering. Thread-safe; calls may block for a few seconds at most (2 s to connect,
// 2 s per request, 2 s for a stream to start), so call them off the main thread.
//
// Input devices are the sources that are not an output's monitor; when there are none, the monitors
// stand in. A device's name is its description, else its source name. The default input is the
// server's default source when it is an input device, else the first input device.
class PulseAudio : public Audio {
public:
    PulseAudio();
    ~PulseAudio() override;

    // Errors (Failed): "couldn't reach the sound server ({reason})", "couldn't list the microphones ({reason})".
    std::expected<std::vector<std::string>, AudioError> input_device_names() override;
    std::optional<std::string> default_input_name() override;
    // Records f32 at the source's own rate and channel map, in 10 ms fragments. The stream is pinned to
    // its source: when the source goes away (or the server does), the sink hears DeviceGone. Errors:
    // NoDevice; DeviceGone (kStartRefusedText) when the source refuses to record; Failed otherwise.
    std::expected<std::unique_ptr<CaptureStream>, AudioError> open_capture(
        const std::string& device, std::shared_ptr<CaptureSink> sink) override;
    // Linux has no per-app microphone privacy switch: always false.
    bool mic_blocked_by_privacy() override { return false; }

    struct Connection;

private:
    std::expected<std::shared_ptr<Connection>, std::string> connection();
    void forget(const std::shared_ptr<Connection>& broken);

    std::mutex mutex_;
    std::shared_ptr<Connection> connection_;
};

}  // namespace tovik::platform::linux_desktop
