// Audio input devices and capture on Windows: WASAPI in shared mode.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/audio.h"

namespace tovik::platform::windows_desktop {

// Whether a capture endpoint's name is a sound server's monitor of an output (Wine's PulseAudio driver
// lists them as "Monitor of …"): never offered as a microphone. Pure.
bool is_monitor_name(std::string_view name);

// The names the inputs are offered by, in their order: each endpoint's friendly name, and for a later
// endpoint whose friendly name an earlier one has (two alike USB microphones) that name with " (2)",
// " (3)", ... (the first free one), so that each name stands for exactly one endpoint. Pure.
std::vector<std::string> distinct_device_names(const std::vector<std::string>& friendly_names);

// The kind of a WASAPI or COM failure: E_ACCESSDENIED AccessDenied (the privacy settings keep the
// microphone from desktop programs), AUDCLNT_E_DEVICE_IN_USE DeviceInUse, E_NOTFOUND NoDevice,
// AUDCLNT_E_DEVICE_INVALIDATED DeviceGone, anything else Failed. Pure.
AudioError::Kind audio_error_kind(HRESULT hr);

// Devices are the active capture endpoints by distinct name (distinct_device_names), monitors left out;
// the endpoint a name stands for is opened by its endpoint id. Capture opens the
// endpoint in shared mode at its mix format (f32, or 16/24/32-bit integers converted to f32) with an
// event-driven buffer of 100 ms, on a thread "mic-capture" that hands each packet to the sink (a silent
// packet as zeros). The stream watches the device: when the endpoint is removed or stops being active
// (IMMNotificationClient), or the capture client answers AUDCLNT_E_DEVICE_INVALIDATED, the sink hears
// DeviceGone once. Any thread; COM joins the calling thread to the multithreaded apartment.
class WasapiAudio : public Audio {
public:
    // Error: "couldn't list the microphones (<system text>)", of the failure's kind (audio_error_kind).
    std::expected<std::vector<std::string>, AudioError> input_device_names() override;
    std::optional<std::string> default_input_name() override;
    // Errors: NoDevice with kNoMicrophoneText when no endpoint is chosen; otherwise kBackendErrorPrefix +
    // the system's text, of the failure's kind (audio_error_kind).
    std::expected<std::unique_ptr<CaptureStream>, AudioError> open_capture(const std::string& device,
                                                                           std::shared_ptr<CaptureSink> sink) override;
    // The policy value LetAppsAccessMicrophone (2: denied) and the "Value" of the microphone consent
    // store ("Deny" in the machine's, the user's, or the user's NonPackaged key).
    bool mic_blocked_by_privacy() override;
};

}  // namespace tovik::platform::windows_desktop
