/*
 * Records a microphone through WASAPI in shared mode and hands the sound to a sink as interleaved
 * floats from -1 to 1. Opening lists the active inputs, picks the named one or a default, and
 * starts the client before a stream object takes it over. From then on the stream's own thread
 * waits on one event, set by the audio engine when sound is ready, by the device watch when the
 * endpoint goes, and by the destructor when it is time to stop. Listing and opening number equal
 * names the same way, so a listed name can be used to open its device.
 */
#include "platform/windows/audio_wasapi.h"

#include "platform/windows/win32_util.h"

#include <initguid.h>
#include <audioclient.h>
#include <functiondiscoverykeys_devpkey.h>
#include <mmdeviceapi.h>
#include <mmreg.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>

namespace tovik::platform::windows_desktop {

namespace {

constexpr REFERENCE_TIME kBufferDuration = 1'000'000;  // 100 ms in 100 ns units

AudioError backend_error(HRESULT hr) {
    return {audio_error_kind(hr), std::string(kBackendErrorPrefix) + system_error_text(static_cast<std::uint32_t>(hr))};
}

// COM is made ready on the calling thread first, as CoCreateInstance depends on it. Callers test
// the returned reference and use hr to describe the failure.
ComRef<IMMDeviceEnumerator> device_enumerator(HRESULT& hr) {
    ensure_com_on_this_thread();
    ComRef<IMMDeviceEnumerator> e;
    hr = CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
                          e.put_void());
    return e;
}

std::string friendly_name(IMMDevice* device) {
    ComRef<IPropertyStore> store;
    if (FAILED(device->OpenPropertyStore(STGM_READ, store.put())) || !store) return {};
    PROPVARIANT v;
    // Set to empty before the read, so that PropVariantClear has a valid value to clear even when
    // GetValue fails.
    PropVariantInit(&v);
    std::string name;
    if (SUCCEEDED(store->GetValue(PKEY_Device_FriendlyName, &v)) && v.vt == VT_LPWSTR && v.pwszVal)
        name = utf8_of(v.pwszVal);
    PropVariantClear(&v);
    return name;
}

std::wstring device_id(IMMDevice* device) {
    LPWSTR id = nullptr;
    std::wstring out;
    if (SUCCEEDED(device->GetId(&id)) && id) out = id;
    // GetId allocates the text and leaves freeing it to the caller; freeing null does nothing.
    CoTaskMemFree(id);
    return out;
}

struct Endpoint {
    ComRef<IMMDevice> device;
    std::string name;  // distinct among the inputs (distinct_device_names)
    std::wstring id;   // the endpoint id
};

// Lists the active inputs without monitors. Only a failure of the listing itself is an error; a
// single device that can't be fetched is left out.
std::expected<std::vector<Endpoint>, HRESULT> capture_endpoints(IMMDeviceEnumerator* e) {
    ComRef<IMMDeviceCollection> all;
    HRESULT hr = e->EnumAudioEndpoints(eCapture, DEVICE_STATE_ACTIVE, all.put());
    if (FAILED(hr)) return std::unexpected(hr);
    UINT count = 0;
    if (FAILED(hr = all->GetCount(&count))) return std::unexpected(hr);
    std::vector<Endpoint> out;
    for (UINT i = 0; i < count; ++i) {
        Endpoint ep;
        if (FAILED(all->Item(i, ep.device.put())) || !ep.device) continue;
        ep.name = friendly_name(ep.device.get());
        // Dropped before the names are numbered, so a monitor never uses up a number.
        if (is_monitor_name(ep.name)) continue;
        ep.id = device_id(ep.device.get());
        out.push_back(std::move(ep));
    }
    std::vector<std::string> names;
    for (const auto& ep : out) names.push_back(ep.name);
    names = distinct_device_names(names);
    for (std::size_t i = 0; i < out.size(); ++i) out[i].name = std::move(names[i]);
    return out;
}

// The default capture endpoint, or the first input when the default is a monitor or there is none.
std::optional<Endpoint> default_endpoint(IMMDeviceEnumerator* e, std::vector<Endpoint>& inputs) {
    ComRef<IMMDevice> device;
    if (SUCCEEDED(e->GetDefaultAudioEndpoint(eCapture, eConsole, device.put())) && device) {
        const std::wstring id = device_id(device.get());
        // Matched by id, since friendly names can repeat. The listed entry is returned because it
        // carries the numbered name, such as "Mic (2)"; it is moved out, so the caller mustn't use
        // that entry of inputs again.
        for (auto& ep : inputs)
            if (!id.empty() && ep.id == id) return std::move(ep);
        // Reached when the default isn't in the list, for example because the listing failed and
        // the list is empty. The name is then the plain friendly one, without a number.
        std::string name = friendly_name(device.get());
        if (!is_monitor_name(name)) return Endpoint{std::move(device), std::move(name), id};
    }
    if (inputs.empty()) return std::nullopt;
    return std::move(inputs.front());
}

// The KSDATAFORMAT_SUBTYPE_ GUIDs of WAVEFORMATEXTENSIBLE: the format tag in the first field.
constexpr GUID kSubtypePcm = {0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
constexpr GUID kSubtypeFloat = {0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};

enum class SampleKind { Float32, Int16, Int24, Int32, Unsupported };

// Tells how convert must read the samples. An extensible format is first reduced to its plain tag,
// PCM or float, and then the sample width decides.
SampleKind sample_kind(const WAVEFORMATEX& f) {
    WORD tag = f.wFormatTag;
    // This is the width of the container, not the count of valid bits. 24 valid bits in a 32-bit
    // container are read as Int32, which gives the right level because the valid bits sit at the
    // top.
    WORD valid = f.wBitsPerSample;
    // The extensible part adds 22 bytes after the plain header; with a smaller cbSize, SubFormat
    // would lie outside the structure.
    if (tag == WAVE_FORMAT_EXTENSIBLE && f.cbSize >= 22) {
        const auto& x = reinterpret_cast<const WAVEFORMATEXTENSIBLE&>(f);
        if (IsEqualGUID(x.SubFormat, kSubtypeFloat))
            tag = WAVE_FORMAT_IEEE_FLOAT;
        else if (IsEqualGUID(x.SubFormat, kSubtypePcm))
            tag = WAVE_FORMAT_PCM;
    }
    if (tag == WAVE_FORMAT_IEEE_FLOAT && f.wBitsPerSample == 32) return SampleKind::Float32;
    if (tag != WAVE_FORMAT_PCM) return SampleKind::Unsupported;
    switch (valid) {
        case 16:
            return SampleKind::Int16;
        case 24:
            return SampleKind::Int24;
        case 32:
            return SampleKind::Int32;
        default:
            return SampleKind::Unsupported;
    }
}

// The finite test comes first because clamp would let NaN through. Infinity becomes silence, not
// full scale.
float clean(float v) {
    if (!std::isfinite(v)) return 0.0f;
    return std::clamp(v, -1.0f, 1.0f);
}

// Tells the stream when its endpoint is removed or stops being active.
class DeviceWatch final : public IMMNotificationClient {
public:
    // Borrows the event and the flag from the stream, so the stream must unregister the watch
    // before it closes the event or goes away.
    DeviceWatch(std::wstring id, HANDLE wake, std::atomic<bool>& gone) : id_(std::move(id)), wake_(wake), gone_(gone) {}

    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        // Kept in a local, because refs_ is gone once the object deletes itself.
        ULONG n = --refs_;
        if (n == 0) delete this;
        return n;
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, __uuidof(IMMNotificationClient))) {
            *out = static_cast<IMMNotificationClient*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT STDMETHODCALLTYPE OnDeviceStateChanged(LPCWSTR id, DWORD state) override {
        // Notifications come for other endpoints too, so the id is compared first.
        if (id && id_ == id && state != DEVICE_STATE_ACTIVE) went();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnDeviceRemoved(LPCWSTR id) override {
        if (id && id_ == id) went();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnDeviceAdded(LPCWSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnDefaultDeviceChanged(EDataFlow, ERole, LPCWSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnPropertyValueChanged(LPCWSTR, const PROPERTYKEY) override { return S_OK; }

private:
    // The flag is set before the event, so the thread that wakes up already sees it. Nothing else
    // is done here because this runs on a thread of the system's.
    void went() {
        gone_.store(true);
        SetEvent(wake_);
    }
    // Starts at 1 for the creator's own reference, which the stream gives back with Release.
    std::atomic<ULONG> refs_{1};
    std::wstring id_;
    HANDLE wake_;
    std::atomic<bool>& gone_;
};

// Owns the running client, the event and the capture thread. The sink is called from that thread
// only.
class WasapiStream : public CaptureStream {
public:
    WasapiStream(std::string name, ComRef<IMMDeviceEnumerator> enumerator, ComRef<IAudioClient> client,
                 ComRef<IAudioCaptureClient> capture, std::uint32_t rate, std::uint32_t channels, SampleKind kind,
                 HANDLE ready, std::wstring id, std::shared_ptr<CaptureSink> sink)
        : name_(std::move(name)),
          enumerator_(std::move(enumerator)),
          client_(std::move(client)),
          capture_(std::move(capture)),
          rate_(rate),
          channels_(channels),
          kind_(kind),
          ready_(ready),
          sink_(std::move(sink)) {
        watch_ = new DeviceWatch(std::move(id), ready_, gone_);
        // Without the watch the stream still works: a lost device then shows up as an error code
        // in loop. The null pointer tells the destructor there is nothing to unregister.
        if (FAILED(enumerator_->RegisterEndpointNotificationCallback(watch_))) {
            watch_->Release();
            watch_ = nullptr;
        }
        // Started last, when the members the thread reads are all set.
        thread_ = std::thread([this] { loop(); });
    }

    // Stops in a fixed order: the flag, then the event to end the wait, then join, after which the
    // sink gets no more calls. The event is closed last, since the client and the watch both refer
    // to it. The stream mustn't be destroyed from inside a sink callback, because the thread would
    // then have to join itself.
    ~WasapiStream() override {
        stop_.store(true);
        SetEvent(ready_);
        if (thread_.joinable()) thread_.join();
        client_->Stop();
        if (watch_) {
            enumerator_->UnregisterEndpointNotificationCallback(watch_);
            watch_->Release();
        }
        CloseHandle(ready_);
    }

    std::string device_name() const override { return name_; }
    std::uint32_t rate() const override { return rate_; }

private:
    void loop() {
        ensure_com_on_this_thread();
        name_this_thread(L"mic-capture");
        std::vector<float> samples;
        bool reported = false;
        while (!stop_.load()) {
            // The event wakes the thread early; the 200 ms limit makes it look at the flags and
            // the buffer even when no event comes.
            WaitForSingleObject(ready_, 200);
            if (stop_.load()) break;
            // After an error the thread only waits to be stopped, so the sink hears of at most one
            // error per stream.
            if (reported) continue;
            HRESULT hr = S_OK;
            UINT32 packet = 0;
            // Empties the buffer in one go, since one wake-up can stand for several packets. A
            // packet size of 0 ends the loop with hr still a success.
            while (SUCCEEDED(hr = capture_->GetNextPacketSize(&packet)) && packet > 0) {
                BYTE* data = nullptr;
                UINT32 frames = 0;
                DWORD flags = 0;
                // hr keeps the failure, and the check after the loop reports it.
                if (FAILED(hr = capture_->GetBuffer(&data, &frames, &flags, nullptr, nullptr))) break;
                convert(data, frames, (flags & AUDCLNT_BUFFERFLAGS_SILENT) != 0, samples);
                // The data is valid only until this call, so it is converted first. The sink then
                // works on the copy, and a slow one doesn't hold the device's buffer.
                capture_->ReleaseBuffer(frames);
                if (!samples.empty()) sink_->on_samples(samples, channels_);
            }
            // The flag counts even when hr is a success, because the notification can come before
            // a call fails.
            if (hr == AUDCLNT_E_DEVICE_INVALIDATED || gone_.load()) {
                sink_->on_error(AudioError{AudioError::Kind::DeviceGone, std::string(kDeviceGoneText)});
                reported = true;
            } else if (FAILED(hr)) {
                sink_->on_error(backend_error(hr));
                reported = true;
            }
        }
    }

    // Fills out with one float per channel and frame: 480 stereo frames give 960. The vector is
    // reused between packets, so its memory is allocated anew only when a packet is larger than
    // those before.
    void convert(const BYTE* data, UINT32 frames, bool silent, std::vector<float>& out) const {
        const std::size_t n = static_cast<std::size_t>(frames) * channels_;
        out.assign(n, 0.0f);
        // With the silent flag the bytes in the buffer mean nothing, so the zeros set above are
        // the result.
        if (silent || !data) return;
        for (std::size_t i = 0; i < n; ++i) {
            float v = 0;
            switch (kind_) {
                case SampleKind::Float32:
                    std::memcpy(&v, data + i * 4, 4);
                    break;
                case SampleKind::Int16: {
                    std::int16_t s;
                    std::memcpy(&s, data + i * 2, 2);
                    // Dividing by 32768 maps -32768 to exactly -1 and 16384 to 0.5.
                    v = static_cast<float>(s) / 32768.0f;
                    break;
                }
                case SampleKind::Int24: {
                    const BYTE* p = data + i * 3;
                    // The three bytes, lowest first, go into the top of a 32-bit value, and the
                    // shift back down copies the sign. FF FF FF becomes 0xFFFFFF00 and then -1,
                    // not 16777215.
                    std::int32_t s =
                        static_cast<std::int32_t>((std::uint32_t(p[0]) << 8) | (std::uint32_t(p[1]) << 16) |
                                                  (std::uint32_t(p[2]) << 24)) >>
                        8;
                    v = static_cast<float>(s) / 8388608.0f;
                    break;
                }
                case SampleKind::Int32: {
                    std::int32_t s;
                    std::memcpy(&s, data + i * 4, 4);
                    v = static_cast<float>(s) / 2147483648.0f;
                    break;
                }
                // open_capture refuses such a format before a stream is made.
                case SampleKind::Unsupported:
                    break;
            }
            out[i] = clean(v);
        }
    }

    std::string name_;
    ComRef<IMMDeviceEnumerator> enumerator_;
    ComRef<IAudioClient> client_;
    ComRef<IAudioCaptureClient> capture_;
    std::uint32_t rate_;
    std::uint32_t channels_;
    SampleKind kind_;
    // Handed over by open_capture, and closed in the destructor.
    HANDLE ready_;
    std::shared_ptr<CaptureSink> sink_;
    DeviceWatch* watch_ = nullptr;
    std::atomic<bool> stop_{false};
    std::atomic<bool> gone_{false};
    std::thread thread_;
};

}  // namespace

bool is_monitor_name(std::string_view name) { return name.starts_with("Monitor of "); }

// Keeps the order and the count of the names and numbers the repeats. A made-up name also avoids
// names other devices really have: "Mic", "Mic", "Mic (2)" become "Mic", "Mic (3)", "Mic (2)".
std::vector<std::string> distinct_device_names(const std::vector<std::string>& friendly) {
    std::vector<std::string> out;
    for (const std::string& name : friendly) {
        const auto taken = [&](const std::string& candidate, bool made) {
            return std::find(out.begin(), out.end(), candidate) != out.end() ||
                   (made && std::find(friendly.begin(), friendly.end(), candidate) != friendly.end());
        };
        std::string chosen = name;
        // n is 2 only at the first test, when chosen is still the device's own name. That name is
        // compared with the ones already given out, not with friendly, where it would always find
        // itself.
        for (int n = 2; taken(chosen, n > 2); ++n) chosen = name + " (" + std::to_string(n) + ")";
        out.push_back(std::move(chosen));
    }
    return out;
}

// Codes without a kind of their own become Failed; the system's text for the code still tells them
// apart in the message.
AudioError::Kind audio_error_kind(HRESULT hr) {
    constexpr auto kNotFound = static_cast<HRESULT>(0x80070490);  // E_NOTFOUND: HRESULT of ERROR_NOT_FOUND
    if (hr == E_ACCESSDENIED) return AudioError::Kind::AccessDenied;
    if (hr == AUDCLNT_E_DEVICE_IN_USE) return AudioError::Kind::DeviceInUse;
    if (hr == kNotFound) return AudioError::Kind::NoDevice;
    if (hr == AUDCLNT_E_DEVICE_INVALIDATED) return AudioError::Kind::DeviceGone;
    return AudioError::Kind::Failed;
}

// A computer without microphones gives an empty list, not an error.
std::expected<std::vector<std::string>, AudioError> WasapiAudio::input_device_names() {
    const auto listing_error = [](HRESULT hr) {
        return AudioError{audio_error_kind(hr), "couldn't list the microphones (" + system_error_text(hr) + ")"};
    };
    HRESULT hr = S_OK;
    auto e = device_enumerator(hr);
    if (!e) return std::unexpected(listing_error(hr));
    auto inputs = capture_endpoints(e.get());
    if (!inputs) return std::unexpected(listing_error(inputs.error()));
    std::vector<std::string> names;
    for (const auto& ep : *inputs) names.push_back(ep.name);
    return names;
}

std::optional<std::string> WasapiAudio::default_input_name() {
    HRESULT hr = S_OK;
    auto e = device_enumerator(hr);
    if (!e) return std::nullopt;
    auto inputs = capture_endpoints(e.get());
    std::vector<Endpoint> none;
    // A failed listing isn't the end: with an empty list the system's default can still be named.
    auto chosen = default_endpoint(e.get(), inputs ? *inputs : none);
    if (!chosen) return std::nullopt;
    return chosen->name;
}

// Opens the input called device, or the default when the name is empty or no longer listed. The
// stream's device_name then tells which one was taken. The sink can be called before this returns,
// because the thread starts in the stream's constructor.
std::expected<std::unique_ptr<CaptureStream>, AudioError> WasapiAudio::open_capture(const std::string& device,
                                                                                    std::shared_ptr<CaptureSink> sink) {
    HRESULT hr = S_OK;
    auto e = device_enumerator(hr);
    if (!e) return std::unexpected(backend_error(hr));
    auto inputs = capture_endpoints(e.get());
    if (!inputs) return std::unexpected(backend_error(inputs.error()));
    std::optional<Endpoint> chosen;
    if (!device.empty())
        for (auto& ep : *inputs)
            if (ep.name == device) {
                chosen = std::move(ep);
                break;
            }
    if (!chosen) chosen = default_endpoint(e.get(), *inputs);
    if (!chosen) return std::unexpected(AudioError{AudioError::Kind::NoDevice, std::string(kNoMicrophoneText)});
    // The endpoint is opened by its id: the one the name stands for, whatever else shares its friendly name.
    if (!chosen->id.empty()) {
        ComRef<IMMDevice> by_id;
        if (FAILED(hr = e->GetDevice(chosen->id.c_str(), by_id.put())) || !by_id)
            return std::unexpected(backend_error(hr));
        chosen->device = std::move(by_id);
    }

    ComRef<IAudioClient> client;
    if (FAILED(hr = chosen->device->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, client.put_void())))
        return std::unexpected(backend_error(hr));
    WAVEFORMATEX* format = nullptr;
    if (FAILED(hr = client->GetMixFormat(&format)) || !format) return std::unexpected(backend_error(hr));
    const std::uint32_t rate = format->nSamplesPerSec;
    const std::uint32_t channels = format->nChannels;
    const SampleKind kind = sample_kind(*format);
    // The refusal is folded into hr so that the format is freed in one place, after Initialize has
    // read it and before either way out.
    hr = kind == SampleKind::Unsupported
             ? AUDCLNT_E_UNSUPPORTED_FORMAT
             : client->Initialize(AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_EVENTCALLBACK, kBufferDuration, 0,
                                  format, nullptr);
    CoTaskMemFree(format);
    if (FAILED(hr)) return std::unexpected(backend_error(hr));
    // Resets itself after each wait, so the capture thread never has to clear it.
    HANDLE ready = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!ready)
        return std::unexpected(
            AudioError{AudioError::Kind::Failed, std::string(kBackendErrorPrefix) + last_error_text()});
    ComRef<IAudioCaptureClient> capture;
    // A client set up for event callbacks needs its event before Start. Until the stream exists, a
    // failure here must close the event.
    if (FAILED(hr = client->SetEventHandle(ready)) ||
        FAILED(hr = client->GetService(__uuidof(IAudioCaptureClient), capture.put_void())) ||
        FAILED(hr = client->Start())) {
        CloseHandle(ready);
        return std::unexpected(backend_error(hr));
    }
    std::wstring id = device_id(chosen->device.get());
    return std::make_unique<WasapiStream>(chosen->name, std::move(e), std::move(client), std::move(capture), rate,
                                          channels, kind, ready, std::move(id), std::move(sink));
}

// True when a consent entry for the computer or the user says deny, or when the policy value is 2.
// Entries that are missing or can't be read don't count as blocked.
bool WasapiAudio::mic_blocked_by_privacy() {
    constexpr wchar_t kConsent[] =
        L"Software\\Microsoft\\Windows\\CurrentVersion\\CapabilityAccessManager\\ConsentStore\\microphone";
    constexpr wchar_t kNonPackaged[] =
        L"Software\\Microsoft\\Windows\\CurrentVersion\\CapabilityAccessManager\\ConsentStore\\microphone\\NonPackaged";
    auto policy = reg_read_dword(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Policies\\Microsoft\\Windows\\AppPrivacy",
                                 L"LetAppsAccessMicrophone");
    auto denies = [](HKEY root, const wchar_t* key) {
        auto value = reg_read_string(root, key, L"Value", 64);
        // Upper and lower case are treated alike, so Deny counts as well.
        return value && CompareStringOrdinal(value->c_str(), -1, L"deny", -1, TRUE) == CSTR_EQUAL;
    };
    if (denies(HKEY_LOCAL_MACHINE, kConsent) || denies(HKEY_CURRENT_USER, kConsent) ||
        denies(HKEY_CURRENT_USER, kNonPackaged))
        return true;
    return policy && *policy == 2;
}

}  // namespace tovik::platform::windows_desktop
