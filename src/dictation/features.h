// The CTC model's input features: 80-band log-mel spectra of 16 kHz audio (25 ms Hann windows every
// 10 ms, pre-emphasis, 512-point FFT, Slaney mel filters), normalised per band. Pure; any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace tovik::dictation {

inline constexpr std::size_t kMelBands = 80;
inline constexpr std::size_t kFrameLength = 400;  // samples (25 ms)
inline constexpr std::size_t kFrameHop = 160;     // samples (10 ms)
inline constexpr std::size_t kFftSize = 512;
inline constexpr std::size_t kFftBins = kFftSize / 2 + 1;
inline constexpr std::size_t kMinFeatureSamples = 240;

// One mel filter: (FFT bin, weight > 0) pairs in ascending bin order.
using MelFilter = std::vector<std::pair<std::uint32_t, float>>;

// The triangle lo–centre–hi over the bin frequencies (Hz), scaled by norm; only weights > 0 kept.
MelFilter mel_filter_weights(double lo, double centre, double hi, double norm, std::span<const double> bins);
// One filter per consecutive edge triple, with Slaney area normalisation 2 / (hi − lo).
std::vector<MelFilter> mel_filters_from_edges(std::span<const double> edges, std::span<const double> bins);
// The 80 Slaney-scale filters from 0 to 8,000 Hz over the 257 bins of a 512-point FFT at 16 kHz.
std::vector<MelFilter> build_mel_filterbank();
// The symmetric Hann window of count values.
std::vector<float> hann_window(std::size_t count);

// The 400 samples of the frame starting at sample `start` (may be negative), scaled by 32,768; indexes
// outside the samples mirror back inside (s(−1) = s(0), s(n) = s(n − 1)). samples must not be empty.
std::array<float, kFrameLength> read_frame(std::span<const float> samples, std::int64_t start);

// Band-major features: value (band b, frame t) at b × frames + t.
struct LogMel {
    std::size_t frames = 0;
    std::vector<float> values;
};

// ⌊(n + 80) / 160⌋ frames of normalised log-mel features of 16 kHz samples; no frames below 240 samples.
LogMel log_mel_features(std::span<const float> samples, const std::vector<MelFilter>& filters,
                        std::span<const float> window);

}  // namespace tovik::dictation
