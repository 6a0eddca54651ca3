/*
 * Turns device chunks into mono float samples and runs the capture thread's command loop. Requests
 * travel over a channel as MicCommand values that carry their own reply sender, and the caller
 * blocks until the answer comes. While a stream is open, the sink cleans and mixes each chunk,
 * updates the level and appends to the shared buffer; a stop closes the stream first and then
 * moves the buffer out. The level is shared through an atomic, the buffer under its mutex.
 */
#include "dictation/audio.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <variant>

#include "core/log.h"
#include "core/tasks.h"
#include "platform/platform.h"

namespace tovik::dictation {

float i16_to_f32(std::int16_t x) { return static_cast<float>(x) * (1.0f / 32768.0f); }
// The subtraction is done in int so the lower half comes out negative: 0 gives −1.0, 32768 gives
// 0.0 and 65535 just under 1.0.
float u16_to_f32(std::uint16_t x) { return static_cast<float>(static_cast<int>(x) - 32768) * (1.0f / 32768.0f); }

std::vector<float> mix_to_mono(std::span<const float> interleaved, std::uint32_t channels) {
    // A channel count of 0 also takes this path, which keeps the loop step and the divisor below
    // from being zero.
    if (channels <= 1) return std::vector<float>(interleaved.begin(), interleaved.end());
    std::vector<float> out;
    // Rounded up to count a short trailing frame: 5 samples in 2 channels reserve 3 outputs, the
    // last being half the fifth sample.
    out.reserve((interleaved.size() + channels - 1) / channels);
    for (std::size_t i = 0; i < interleaved.size(); i += channels) {
        float sum = 0.0f;
        for (std::size_t c = i; c < i + channels && c < interleaved.size(); ++c) sum += interleaved[c];
        out.push_back(sum / static_cast<float>(channels));
    }
    return out;
}

void clean_samples(std::span<float> samples) {
    // Finiteness is tested first because clamping is no remedy for NaN, and it would turn an
    // infinity into a full-scale ±1 instead of silence.
    for (float& x : samples) x = std::isfinite(x) ? std::clamp(x, -1.0f, 1.0f) : 0.0f;
}

std::vector<float> captured_mono(std::span<const float> interleaved, std::uint32_t channels) {
    std::vector<float> clean(interleaved.begin(), interleaved.end());
    // Cleaning comes before mixing so that a bad sample costs its own channel and not the whole
    // frame: {NaN, 0.5} becomes {0, 0.5} and mixes to 0.25. An average of values in [−1, 1] stays
    // in that range, so no second pass is needed.
    clean_samples(clean);
    if (channels <= 1) return clean;
    return mix_to_mono(clean, channels);
}

float chunk_rms(std::span<const float> mono) {
    // Summed in double so that small squares aren't lost to rounding in a long chunk; the divisor
    // of 1 for an empty chunk avoids 0 ÷ 0.
    double sum = 0.0;
    for (float x : mono) sum += static_cast<double>(x) * x;
    double n = mono.empty() ? 1.0 : static_cast<double>(mono.size());
    return static_cast<float>(std::sqrt(sum / n));
}

void Level::store(float value) { bits_.store(std::bit_cast<std::uint32_t>(value)); }
float Level::load() const { return std::bit_cast<float>(bits_.load()); }

void push_samples(Level& level, CaptureBuffer& buffer, std::span<const float> mono) {
    float rms = chunk_rms(mono);
    // NaN needs its own test, since std::min would return it unchanged. The level is stored before
    // the lock is taken, so a meter reading it doesn't wait for the buffer.
    level.store(std::isnan(rms) ? 1.0f : std::min(rms, 1.0f));
    std::lock_guard lock(buffer.mutex);
    if (!std::isnan(rms)) buffer.peak = std::max(buffer.peak, rms);
    buffer.samples.insert(buffer.samples.end(), mono.begin(), mono.end());
}

struct MicCommand {
    struct Start {
        std::string mic;
        core::Sender<std::expected<void, MicError>> reply;
    };
    struct Stop {
        core::Sender<CaptureResult> reply;
    };
    std::variant<Start, Stop> what;
};

namespace {

// Where the platform's capture thread delivers: mono conversion, level, buffer, lost flag.
class BufferSink : public platform::CaptureSink {
public:
    BufferSink(std::shared_ptr<Level> level, std::shared_ptr<CaptureBuffer> buffer)
        : level_(std::move(level)), buffer_(std::move(buffer)) {}

    // Capture ends here: nothing after this sees a sample that is not finite or lies outside [−1, 1].
    void on_samples(std::span<const float> interleaved, std::uint32_t channels) override {
        const std::vector<float> mono = captured_mono(interleaved, channels);
        push_samples(*level_, *buffer_, mono);
    }
    void on_error(const platform::AudioError& error) override {
        core::log_line("mic: " + core::log_safe(error.text));
        // Other kinds of error are just logged; a vanished device is remembered here until the
        // stop reports it in the result.
        if (error.kind == platform::AudioError::Kind::DeviceGone) lost.store(true);
    }

    std::atomic<bool> lost{false};

private:
    std::shared_ptr<Level> level_;
    std::shared_ptr<CaptureBuffer> buffer_;
};

struct MicStream {
    std::unique_ptr<platform::CaptureStream> stream;
    std::shared_ptr<BufferSink> sink;
    std::string name;
    std::uint32_t rate = 16000;
};

std::expected<MicStream, platform::AudioError> open_input_stream(const std::string& mic, std::shared_ptr<Level> level,
                                                        std::shared_ptr<CaptureBuffer> buffer) {
    auto audio = platform::current().audio;
    if (!audio)
        return std::unexpected(platform::AudioError{platform::AudioError::Kind::NoDevice, std::string(platform::kNoMicrophoneText)});
    std::string device;
    if (!mic.empty()) {
        auto names = audio->input_device_names();
        // A failed listing counts as not found, so the default device is used in that case too.
        bool found = false;
        if (names)
            for (const auto& n : *names)
                if (n == mic) found = true;
        if (found) device = mic;
        else core::log_line("mic: " + core::log_safe(mic) + " isn't connected, using the default");
    }
    // A new sink for each stream means the lost flag starts out false for every capture.
    auto sink = std::make_shared<BufferSink>(std::move(level), std::move(buffer));
    auto stream = audio->open_capture(device, sink);
    if (!stream) return std::unexpected(stream.error());
    MicStream out;
    out.name = (*stream)->device_name();
    out.rate = (*stream)->rate();
    out.stream = std::move(*stream);
    out.sink = std::move(sink);
    return out;
}

// Serves one command at a time until the sending side is gone; then the locals are destroyed,
// which closes a stream that is still open.
void mic_thread(core::Receiver<MicCommand> commands, std::shared_ptr<Level> level) {
    auto buffer = std::make_shared<CaptureBuffer>();
    std::optional<MicStream> open;
    std::string remembered;
    while (auto command = commands.recv()) {
        if (auto* start = std::get_if<MicCommand::Start>(&command->what)) {
            // A start during a capture discards that capture. The old stream must close before the
            // buffer is cleared, or its last chunks could land in the new recording.
            open.reset();
            {
                std::lock_guard lock(buffer->mutex);
                buffer->samples.clear();
                buffer->peak = 0.0f;
            }
            auto stream = open_input_stream(start->mic, level, buffer);
            if (!stream) {
                bool blocked = mic_blocked_by_privacy();
                start->reply.send(std::unexpected(MicError{stream.error().text, classify_mic_error(stream.error(), blocked)}));
                continue;
            }
            if (stream->name != remembered) {
                core::log_line("mic: using " + core::log_safe(stream->name));
                remembered = stream->name;
            }
            open = std::move(*stream);
            start->reply.send({});
        } else if (auto* stop = std::get_if<MicCommand::Stop>(&command->what)) {
            CaptureResult result;
            if (open) {
                // This copy keeps the sink alive past the close, so that the lost flag is read
                // after the last possible error.
                auto sink = open->sink;
                result.mic = open->name;
                result.rate = open->rate;
                open.reset();  // closes the stream: no chunk or error arrives after this
                result.lost = sink->lost.load();
            }
            // Zeroed after the close; done earlier, a late chunk could raise the meter again with
            // nothing recording.
            level->store(0.0f);
            {
                std::lock_guard lock(buffer->mutex);
                result.samples = std::move(buffer->samples);
                buffer->samples = {};
                result.peak = buffer->peak;
            }
            stop->reply.send(std::move(result));
        }
    }
}

}  // namespace

MicThread::MicThread(core::Sender<MicCommand> commands, std::shared_ptr<Level> level)
    : commands_(std::make_unique<core::Sender<MicCommand>>(std::move(commands))), level_(std::move(level)) {}
// The special members are defined here because the header just declares MicCommand, while
// destroying a sender of commands may need the complete type.
MicThread::MicThread(MicThread&&) noexcept = default;
MicThread& MicThread::operator=(MicThread&&) noexcept = default;
MicThread::~MicThread() = default;

std::expected<void, MicError> MicThread::start_capture(const std::string& mic) {
    auto [reply, answers] = core::make_channel<std::expected<void, MicError>>();
    // The reply sender moves into the command, so if the thread ends with the request unanswered,
    // the wait below can end with an empty answer. A moved-from handle has no sender and reports
    // the same error as a closed channel.
    if (!commands_ || !commands_->send(MicCommand{MicCommand::Start{mic, std::move(reply)}}))
        return std::unexpected(MicError{"sending on a closed channel", MicProblem::Other});
    auto answer = answers.recv();
    if (!answer) return std::unexpected(MicError{"receiving on a closed channel", MicProblem::Other});
    return std::move(*answer);
}

CaptureResult MicThread::stop_capture() {
    auto [reply, answers] = core::make_channel<CaptureResult>();
    if (commands_) commands_->send(MicCommand{MicCommand::Stop{std::move(reply)}});
    auto answer = answers.recv();
    // An empty answer turns into a default result, so the caller sees a recording without samples
    // and gets no separate error.
    return answer ? std::move(*answer) : CaptureResult{};
}

MicThread start_mic_thread() {
    auto [commands, receiver] = core::make_channel<MicCommand>();
    auto level = std::make_shared<Level>();
    // When no thread can be made, the receiver goes with the body: every request answers that the
    // channel is closed.
    core::start_detached("mic", [receiver = std::make_shared<core::Receiver<MicCommand>>(std::move(receiver)), level]() mutable {
        mic_thread(std::move(*receiver), level);
    });
    return MicThread(std::move(commands), std::move(level));
}

std::optional<std::string> default_input_name() {
    auto audio = platform::current().audio;
    return audio ? audio->default_input_name() : std::nullopt;
}

std::vector<std::string> list_mic_names() {
    auto audio = platform::current().audio;
    if (!audio) return {};
    auto names = audio->input_device_names();
    return names ? std::move(*names) : std::vector<std::string>{};
}

}  // namespace tovik::dictation
