// Microphone capture: the "mic" thread that owns one input stream, its level meter and the device lists.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "dictation/capture.h"
#include "core/channel.h"
#include "dictation/mic_problem.h"

namespace tovik::dictation {

// Sample conversions to f32: i16 as x ÷ 32768, u16 as (x − 32768) ÷ 32768.
float i16_to_f32(std::int16_t x);
float u16_to_f32(std::uint16_t x);

// Interleaved frames to mono: each output is the frame's sum ÷ channels (a short trailing frame is still
// divided by the full channel count). One channel: the input unchanged.
std::vector<float> mix_to_mono(std::span<const float> interleaved, std::uint32_t channels);

// Makes outside samples safe for everything after capture (level, recognition, the boost): a sample
// that is NaN or infinite becomes 0, the rest are clamped to [−1, 1]. In place.
void clean_samples(std::span<float> samples);

// One chunk as the device delivered it, cleaned (clean_samples) and then mixed to mono.
std::vector<float> captured_mono(std::span<const float> interleaved, std::uint32_t channels);

// √(Σx² ÷ n); 0 for an empty chunk.
float chunk_rms(std::span<const float> mono);

// A f32 in an atomic word: the RMS of the latest chunk, capped at 1.0; 0.0 while nothing records.
class Level {
public:
    void store(float value);
    float load() const;

private:
    std::atomic<std::uint32_t> bits_{0};
};

// The samples of the running capture and the highest chunk RMS since it started (not capped).
struct CaptureBuffer {
    std::mutex mutex;
    std::vector<float> samples;
    float peak = 0.0f;
};

// One chunk's bookkeeping: stores min(rms, 1) in the level (NaN stores 1), then under the buffer's lock
// raises the peak to the uncapped rms (NaN leaves it) and appends the samples.
void push_samples(Level& level, CaptureBuffer& buffer, std::span<const float> mono);

// Why a start failed: the text (for the log) and its kind.
struct MicError {
    std::string text;
    MicProblem kind = MicProblem::Other;
};

struct MicCommand;

// The owner's handle on a "mic" thread. Dropping it ends the thread (which closes its stream).
class MicThread {
public:
    MicThread(core::Sender<MicCommand> commands, std::shared_ptr<Level> level);
    MicThread(MicThread&&) noexcept;
    MicThread& operator=(MicThread&&) noexcept;
    ~MicThread();

    // The current level, from any thread, without a lock.
    float level() const { return level_->load(); }

    // Starts a capture from the named input device ("" for the default; a name that is not connected
    // falls back to the default, logged as "mic: {} isn't connected, using the default"). Blocks for the
    // mic thread's answer. Owner thread.
    std::expected<void, MicError> start_capture(const std::string& mic);
    // Stops it and hands back everything recorded (no samples, mic "", rate 16000 when none was open).
    CaptureResult stop_capture();

private:
    std::unique_ptr<core::Sender<MicCommand>> commands_;
    std::shared_ptr<Level> level_;
};

// Spawns the detached thread "mic" (never joined; it ends when the handle is dropped). When no thread can
// be made, the failure is logged and every request answers "sending on a closed channel".
MicThread start_mic_thread();

// The default input device's name; none when there is none.
std::optional<std::string> default_input_name();
// The input device names in the system's order; empty when they can't be listed.
std::vector<std::string> list_mic_names();

}  // namespace tovik::dictation
