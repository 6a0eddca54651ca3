// Our code around the recognizer's decode, per recording length: reading the WAV, resampling to 16 kHz,
// cutting, padding and reading the result JSON. Reported per second of audio (items = audio seconds).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "dictation/asr.h"
#include "dictation/sherpa_api.h"

namespace {

using namespace tovik::dictation;

// The rate for synthesis, the WAV header and cutting alike. At 48000 the resampler has real work
// to do, three input samples for each one it puts out.
constexpr std::uint32_t kRate = 48000;

// A 220 Hz tone whose loudness swings between 0 and 0.3 three times a second, so the signal has
// quiet dips as well as loud stretches. The same n gives the same samples.
std::vector<float> speechlike(std::size_t n) {
    std::vector<float> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / kRate;
        out[i] = static_cast<float>(0.3 * std::sin(2 * M_PI * 220 * t) * (0.5 + 0.5 * std::sin(2 * M_PI * 3 * t)));
    }
    return out;
}

// A 16-bit mono WAV of the samples, for the library's reader.
std::string write_wav(const std::vector<float>& samples) {
    const std::string path =
        (std::filesystem::temp_directory_path() / ("tovik-bench-" + std::to_string(samples.size()) + ".wav")).string();
    std::ofstream out(path, std::ios::binary);
    // Both writers emit the host's byte order, which matches WAV's little-endian fields only on a
    // little-endian machine.
    auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    const std::uint32_t bytes = static_cast<std::uint32_t>(samples.size() * 2);
    out.write("RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 36 more header bytes plus the data. For 5 s
    // that is 240000 samples, 480000 data bytes and a size of 480036.
    u32(36 + bytes);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(1);
    u32(kRate);
    u32(kRate * 2);
    u16(2);
    u16(16);
    out.write("data", 4);
    u32(bytes);
    // The peak of 0.3 scales to about 9830, well inside the 16-bit range, so no clamp is needed.
    for (float s : samples) u16(static_cast<std::uint16_t>(static_cast<std::int16_t>(s * 32767)));
    // The stream closes on return, so the file is complete before the caller opens it.
    return path;
}

const std::string kResult =
    R"({"lang": "", "emotion": "", "event": "", "text": " hello world and some more words here", )"
    R"("timestamps": [0.00, 0.40, 0.80, 1.20, 1.60, 2.00, 2.40], "durations": [], )"
    R"("tokens":[" hello", " world", " and", " some", " more", " words", " here"], "words": []})";

void around_decode(benchmark::State& state) {
    const std::size_t seconds = static_cast<std::size_t>(state.range(0));
    const auto samples = speechlike(seconds * kRate);
    const std::string wav = write_wav(samples);
    for (auto _ : state) {
        const SherpaOnnxWave* wave = SherpaOnnxReadWave(wav.c_str());
        // A view into the wave's own buffer, not a copy: the wave must stay allocated until the
        // last piece is done.
        const std::span<const float> read(wave->samples, static_cast<std::size_t>(wave->num_samples));
        const auto pieces = cut_pieces(read, kRate);
        for (const auto& piece : pieces) {
            auto padded = pad_piece(read.subspan(piece.start, piece.length), kRate);
            auto resampled = resample_to_16k(padded, kRate);  // what the library does inside accept-waveform
            benchmark::DoNotOptimize(resampled.data());
            auto result = read_piece_result(kResult);
            benchmark::DoNotOptimize(result);
        }
        SherpaOnnxFreeWave(wave);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * seconds));
    // The rate is audio milliseconds over elapsed seconds, then inverted. With 30 s of audio and
    // 60 ms per iteration, 0.03 / 0.06 = 0.5, shown as 2 ms per audio second.
    state.counters["ms_per_audio_s"] =
        benchmark::Counter(static_cast<double>(seconds) * 1e-3,
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    std::remove(wav.c_str());
}
BENCHMARK(around_decode)->Arg(5)->Arg(30)->Arg(120)->Unit(benchmark::kMillisecond);

// Our part alone, without the WAV reader and the resampler: cutting, padding and the result JSON.
void cut_pad_json(benchmark::State& state) {
    const std::size_t seconds = static_cast<std::size_t>(state.range(0));
    const auto samples = speechlike(seconds * kRate);
    for (auto _ : state) {
        for (const auto& piece : cut_pieces(samples, kRate)) {
            // The pieces index the in-memory samples directly, with no 16-bit round trip through a
            // file.
            auto padded = pad_piece(std::span<const float>(samples).subspan(piece.start, piece.length), kRate);
            benchmark::DoNotOptimize(padded.data());
            auto result = read_piece_result(kResult);
            benchmark::DoNotOptimize(result);
        }
    }
    state.counters["ms_per_audio_s"] =
        benchmark::Counter(static_cast<double>(seconds) * 1e-3,
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(cut_pad_json)->Arg(5)->Arg(30)->Arg(120)->Unit(benchmark::kMillisecond);

}  // namespace
