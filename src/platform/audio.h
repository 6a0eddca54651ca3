// Audio input devices and capture streams.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tovik::platform {

// Why an audio call failed: the kind callers branch on, and a text for the log. Each backend maps its
// own codes into the kind.
struct AudioError {
    enum class Kind : std::uint8_t {
        NoDevice,      // no input device of that name and no default one, or the system has none
        DeviceGone,    // the device went away (unplugged, or removed while its stream started or ran)
        AccessDenied,  // the system refused this program the device
        DeviceInUse,   // another program holds the device for itself
        Failed,        // anything else (the sound server unreachable, a stream that didn't start, ...)
    };
    Kind kind = Kind::Failed;
    std::string text;

    bool operator==(const AudioError&) const = default;
};

// The texts the backends give with some kinds.
inline constexpr std::string_view kNoMicrophoneText = "No microphone found";  // NoDevice
inline constexpr std::string_view kDeviceGoneText =                          // DeviceGone, from a running stream
    "The requested device is no longer available. For example, it has been unplugged.";
inline constexpr std::string_view kStartRefusedText =  // DeviceGone, from a stream that would not start
    "the device associated with the stream is no longer available";
inline constexpr std::string_view kBackendErrorPrefix = "A backend-specific error has occurred: ";  // + the system's words

// Where a capture stream delivers. Both calls run on the audio library's own thread, never after the
// stream has been closed.
class CaptureSink {
public:
    virtual ~CaptureSink() = default;
    // Interleaved f32 samples, `channels` per frame, at the stream's rate.
    virtual void on_samples(std::span<const float> interleaved, std::uint32_t channels) = 0;
    // A stream error; kind DeviceGone (text kDeviceGoneText) when the device went away.
    virtual void on_error(const AudioError& error) = 0;
};

// An open, started capture stream. Destroying it closes it and waits until no callback runs.
class CaptureStream {
public:
    virtual ~CaptureStream() = default;
    virtual std::string device_name() const = 0;  // "" when it can't be read
    virtual std::uint32_t rate() const = 0;       // Hz
};

class Audio {
public:
    virtual ~Audio() = default;
    // Names of the input devices in the order the system lists them. An output's monitor (what the
    // speakers play) is never an input device.
    virtual std::expected<std::vector<std::string>, AudioError> input_device_names() = 0;
    // The name of the default input device (the first input device when the system's default is a
    // monitor); none when there is none or it can't be read.
    virtual std::optional<std::string> default_input_name() = 0;
    // Opens and starts a capture from the input device with this name ("" for the default device) in the
    // device's own rate and channel count. Errors: NoDevice with kNoMicrophoneText when there is no such
    // device and no default; the other kinds with kBackendErrorPrefix + the system's description (or
    // kStartRefusedText). Bounded in time: a sound server that does not answer fails the call after a
    // few seconds.
    virtual std::expected<std::unique_ptr<CaptureStream>, AudioError> open_capture(
        const std::string& device, std::shared_ptr<CaptureSink> sink) = 0;
    // Whether the system's privacy settings deny this program the microphone.
    virtual bool mic_blocked_by_privacy() = 0;
};

}  // namespace tovik::platform
