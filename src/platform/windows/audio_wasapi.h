// Audio input devices and capture on Windows: WASAPI in shared mode.
#pragma once

#include <string_view>

#include "platform/audio.h"

namespace tovik::platform::windows_desktop {

// Whether a capture endpoint's name is a sound server's monitor of an output (Wine's PulseAudio driver
// lists them as "Monitor of …"): never offered as a microphone. Pure.
bool is_monitor_name(std::string_view name);

// Devices are the active capture endpoints by friendly name, monitors left out. Capture opens the
// endpoint in shared mode at its mix format (f32, or 16/24/32-bit integers converted to f32) with an
// event-driven buffer of 100 ms, on a thread "mic-capture" that hands each packet to the sink (a silent
// packet as zeros). The stream watches the device: when the endpoint is removed or stops being active
// (IMMNotificationClient), or the capture client answers AUDCLNT_E_DEVICE_INVALIDATED, the sink hears
// kDeviceGoneText once. Any thread; COM joins the calling thread to the multithreaded apartment.
class WasapiAudio : public Audio {
public:
    // Error: "couldn't list the microphones (<system text>)".
    std::expected<std::vector<std::string>, std::string> input_device_names() override;
    std::optional<std::string> default_input_name() override;
    // Errors: kNoMicrophoneText; kBackendErrorPrefix + the system's text ("Access is denied" when the
    // privacy settings keep the microphone from desktop programs).
    std::expected<std::unique_ptr<CaptureStream>, std::string> open_capture(
        const std::string& device, std::shared_ptr<CaptureSink> sink) override;
    // The policy value LetAppsAccessMicrophone (2: denied) and the "Value" of the microphone consent
    // store ("Deny" in the machine's, the user's, or the user's NonPackaged key).
    bool mic_blocked_by_privacy() override;
};

}  // namespace tovik::platform::windows_desktop
