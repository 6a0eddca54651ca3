// Audio input devices and capture through the PulseAudio client library (also served by PipeWire).
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/audio.h"

namespace tovik::platform::linux_desktop {

// One connection to the sound server (a threaded main loop), made on first use and made again when it
// broke or stopped answering. The server tells the connection of every change to its sources, so the
// device names are listed again only after a change. After a failed attempt to reach the server, the
// listings fail at once for a while (1 s, doubling up to 5 min) instead of trying again: a watcher that
// lists every few seconds costs nothing while there is no server. Opening a capture always tries. Thread-safe; calls
// may block for a few seconds at most (2 s to connect, 2 s per request, 2 s for a stream to start), so call them off
// the main thread.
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
    std::expected<std::unique_ptr<CaptureStream>, AudioError> open_capture(const std::string& device,
                                                                           std::shared_ptr<CaptureSink> sink) override;
    // Linux has no per-app microphone privacy switch: always false.
    bool mic_blocked_by_privacy() override { return false; }

    struct Connection;

private:
    enum class Attempt { Listing, Recording };
    static constexpr std::chrono::milliseconds kFirstRetryWait{1000};
    static constexpr std::chrono::milliseconds kLongestRetryWait{300000};

    std::expected<std::shared_ptr<Connection>, std::string> connection(Attempt attempt);
    std::expected<std::shared_ptr<Connection>, std::string> connect();
    void forget(const std::shared_ptr<Connection>& broken);

    std::mutex mutex_;
    std::shared_ptr<Connection> connection_;
    std::optional<std::string> last_failure_;  // why the last attempt failed; none after a success
    std::chrono::steady_clock::time_point retry_at_;
    std::chrono::milliseconds retry_wait_ = kFirstRetryWait;
};

}  // namespace tovik::platform::linux_desktop
