// The recognition library from its Windows package on the Win32 backends, run under Wine by
// wine_road_e2e.sh:
//   transcribe MODEL_DIR WAV   prints the recognizer's text for a WAV file ("text <text>")
//   road MODEL_DIR SECONDS     for SECONDS: while Right Alt is held (keyboard hook), the default
//                              microphone is captured (WASAPI); on release the capture is recognized and
//                              the text pasted into the window in front (clipboard and Ctrl+V through
//                              SendInput), printing "pasted <text>"
// MODEL_DIR holds a NeMo transducer: encoder.onnx, decoder.onnx, joiner.onnx and tokens.txt.
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "dictation/sherpa_api.h"
#include "platform/windows/audio_wasapi.h"
#include "platform/windows/clipboard_win32.h"
#include "platform/windows/input_win32.h"
#include "platform/windows/keyboard_win32.h"
#include "platform/windows/win32_util.h"

namespace wd = tovik::platform::windows_desktop;
using namespace tovik::platform;

namespace {

// The line and its newline go out in one fputs, because the main thread, the worker and the
// capture's thread all print here. The flush lets a script reading through a pipe see each line as
// it happens.
void say(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

// The offline recognizer of one NeMo transducer; null when it can't be made.
class Recognizer {
public:
    // The paths are stored as members first, because the configuration takes only pointers to
    // their characters. They have to be alive when the recognizer is created from it.
    explicit Recognizer(const std::string& dir)
        : encoder_(dir + "/encoder.onnx"), decoder_(dir + "/decoder.onnx"), joiner_(dir + "/joiner.onnx"),
          tokens_(dir + "/tokens.txt") {
        // Zeros past the record guard against fields a newer library might append.
        alignas(16) static unsigned char buffer[sizeof(SherpaOnnxOfflineRecognizerConfig) + 4096];
        // The buffer is static, so a second Recognizer would find the first one's bytes in it.
        // Clearing it all also covers the bytes past the struct, which the placement new below
        // doesn't touch.
        std::memset(buffer, 0, sizeof buffer);
        auto* c = new (buffer) SherpaOnnxOfflineRecognizerConfig{};
        c->feat_config.sample_rate = 16000;
        c->feat_config.feature_dim = 80;
        c->model_config.transducer.encoder = encoder_.c_str();
        c->model_config.transducer.decoder = decoder_.c_str();
        c->model_config.transducer.joiner = joiner_.c_str();
        c->model_config.tokens = tokens_.c_str();
        c->model_config.num_threads = 1;
        c->model_config.provider = "cpu";
        c->model_config.model_type = "nemo_transducer";
        c->decoding_method = "greedy_search";
        recognizer_ = SherpaOnnxCreateOfflineRecognizer(c);
    }
    ~Recognizer() {
        if (recognizer_) SherpaOnnxDestroyOfflineRecognizer(recognizer_);
    }
    explicit operator bool() const { return recognizer_ != nullptr; }

    // Runs one utterance through a stream of its own: samples in, decode, result out as JSON, then
    // both are freed. Gives an empty text when the result is null, can't be parsed or has no
    // "text" string. The recognizer must not be null; both callers check that before they come
    // here.
    std::string text_of(int rate, const float* samples, int count) const {
        const SherpaOnnxOfflineStream* stream = SherpaOnnxCreateOfflineStream(recognizer_);
        SherpaOnnxAcceptWaveformOffline(stream, rate, samples, count);
        SherpaOnnxDecodeOfflineStream(recognizer_, stream);
        const char* json = SherpaOnnxGetOfflineStreamResultAsJson(stream);
        std::string text;
        // With exceptions off, bad JSON gives a discarded value, which fails is_object below and
        // so leaves the text empty.
        auto parsed = nlohmann::json::parse(json ? json : "{}", nullptr, false);
        if (parsed.is_object() && parsed.contains("text") && parsed["text"].is_string()) text = parsed["text"];
        SherpaOnnxDestroyOfflineStreamResultJson(json);
        SherpaOnnxDestroyOfflineStream(stream);
        return text;
    }

private:
    std::string encoder_, decoder_, joiner_, tokens_;
    const SherpaOnnxOfflineRecognizer* recognizer_ = nullptr;
};

int transcribe(const std::string& model, const std::string& wav) {
    Recognizer recognizer(model);
    if (!recognizer) return say("FAIL no recognizer"), 1;
    const SherpaOnnxWave* wave = SherpaOnnxReadWave(wav.c_str());
    if (!wave) return say("FAIL can't read " + wav), 1;
    // The file's own rate goes along with its samples; it isn't assumed to be the 16000 of the
    // feature settings.
    say("text " + recognizer.text_of(wave->sample_rate, wave->samples, wave->num_samples));
    SherpaOnnxFreeWave(wave);
    return 0;
}

// Mono samples of one capture, as the stream's thread delivers them.
struct Recording : CaptureSink {
    // Guards mono while the capture's thread appends to it.
    std::mutex mutex;
    std::vector<float> mono;
    // Averages each interleaved frame into one mono sample: with 2 channels, {0.2, 0.4, 0.6, 0.8}
    // becomes 0.3 and 0.7. An incomplete frame at the end of a block is dropped. The loop steps by
    // channels, so that must be at least 1.
    void on_samples(std::span<const float> s, std::uint32_t channels) override {
        std::lock_guard lock(mutex);
        for (std::size_t i = 0; i + channels <= s.size(); i += channels) {
            float sum = 0;
            for (std::uint32_t c = 0; c < channels; ++c) sum += s[i + c];
            mono.push_back(sum / static_cast<float>(channels));
        }
    }
    // Only prints: the samples that came before the error stay in mono and are still recognized on
    // release.
    void on_error(const tovik::platform::AudioError& error) override { say("capture error " + error.text); }
};

// Three threads share the work: this one stays in keyboard.run and queues key transitions, the
// worker records, recognizes and pastes, and the timer ends the run. Returns 0 only when at least
// one text was pasted.
int road(const std::string& model, int seconds) {
    Recognizer recognizer(model);
    if (!recognizer) return say("FAIL no recognizer"), 1;
    wd::WasapiAudio audio;
    wd::Win32Clipboard clipboard;
    wd::SendInputInput input;
    wd::HookKeyboard keyboard;

    // The hook only hands the talk key's transitions to this worker, which owns the capture.
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<bool> presses;  // true: down, false: up
    std::atomic<bool> done{false};
    // Written by the worker alone and read here after its join, so it needs no lock.
    int pasted = 0;
    std::thread worker([&] {
        std::unique_ptr<CaptureStream> stream;
        std::shared_ptr<Recording> recording;
        while (true) {
            bool down;
            {
                std::unique_lock lock(mutex);
                wake.wait(lock, [&] { return !presses.empty() || done.load(); });
                // The wait ends with an empty queue only once done is set, so transitions still
                // queued at the end are handled first. A capture still open at that point is
                // closed without being recognized.
                if (presses.empty()) break;
                down = presses.front();
                presses.pop_front();
            }
            // A repeated down during a capture does nothing, and neither does an up without one,
            // such as the release after a failed open.
            if (down && !stream) {
                recording = std::make_shared<Recording>();
                auto opened = audio.open_capture("", recording);
                if (!opened) {
                    say("capture failed " + opened.error().text);
                    continue;
                }
                stream = std::move(*opened);
                say("recording " + stream->device_name());
            } else if (!down && stream) {
                // The rate must be read before the reset destroys the stream. The samples are then
                // read without their mutex, which holds only because the reset comes first.
                const int rate = static_cast<int>(stream->rate());
                stream.reset();  // waits until no callback runs
                std::string text =
                    recognizer.text_of(rate, recording->mono.data(), static_cast<int>(recording->mono.size()));
                // Samples to milliseconds: 48000 samples at a rate of 16000 give 3000 ms.
                say("heard " + std::to_string(recording->mono.size() * 1000 / rate) + " ms: " + text);
                // Without text the clipboard is left as it was and nothing counts as pasted.
                if (text.empty()) continue;
                if (auto set = clipboard.set_text(text); !set) {
                    say("clipboard failed " + set.error());
                    continue;
                }
                // The V goes down and up inside the hold of Ctrl, and Ctrl is released last.
                const KeyEvent ctrl_v[] = {{0x11, false}, {0x56, false}, {0x56, true}, {0x11, true}};
                if (auto sent = input.send_keys(ctrl_v); !sent) say("send failed " + sent.error());
                const bool read = clipboard.wait_until_read(std::chrono::milliseconds(2000));
                say("pasted " + text + (read ? "" : " (not read)"));
                ++pasted;
            }
        }
    });
    // This has to be a thread of its own, because the main thread is inside keyboard.run until
    // stop is called.
    std::thread timer([&] {
        Sleep(static_cast<DWORD>(seconds * 1000));
        keyboard.stop();
    });
    say("road ready");
    auto ran = keyboard.run(
        [&](const KeyTransition& t) {
            // Injected keys are passed over, so synthetic input can't start or end a recording.
            if (t.vk != 0xA5 || t.injected) return false;
            {
                std::lock_guard lock(mutex);
                // A held key repeats its down. A transition equal to the last one still queued is
                // dropped: down, down, up is queued as down, up. Once the worker has emptied the
                // queue a repeat gets in again, and the worker ignores it while a capture is open.
                if (presses.empty() || presses.back() != t.down) presses.push_back(t.down);
            }
            wake.notify_one();
            return false;
        },
        [] { return std::vector<std::uint32_t>{}; });
    timer.join();
    // Set only after keyboard.run has returned, so no transition can be queued once the worker has
    // been told to finish.
    done.store(true);
    wake.notify_one();
    worker.join();
    // Checked after both joins, because leaving with a joinable std::thread would terminate the
    // program. A keyboard that fails at once is therefore reported only when the timer has run
    // out.
    if (!ran) return say("FAIL " + ran.error()), 1;
    return pasted > 0 ? 0 : 1;
}

}  // namespace

int wmain(int argc, wchar_t** wargv) {
    _setmode(_fileno(stdout), _O_BINARY);  // lines end in "\n" alone
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.push_back(wd::utf8_of(wargv[i]));
    if (args.size() == 3 && args[0] == "transcribe") return transcribe(args[1], args[2]);
    if (args.size() == 3 && args[0] == "road") return road(args[1], std::stoi(args[2]));
    say("usage: transcribe MODEL_DIR WAV | road MODEL_DIR SECONDS");
    return 2;
}
