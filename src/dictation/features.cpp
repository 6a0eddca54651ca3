/*
 * Turns a stretch of audio samples into a table of log energies per mel band and frame, with each
 * band centred on 0 and divided by its spread. The filterbank and the window are built apart and
 * passed in to log_mel_features, which reads each frame with mirrored ends, applies pre-emphasis
 * and the window, transforms it and sums the power under each filter. Normalising comes last
 * because it needs a band's values over all frames. The FFT tables are built at first use and
 * shared from then on.
 */
#include "dictation/features.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

namespace tovik::dictation {

namespace {

constexpr double kSampleRate = 16000.0;
// The mel value of 8,000 Hz, 15 + ln(8) / kLogStep, so the topmost filter edge lands on the last
// FFT bin.
constexpr double kMelOf8k = 45.245640471924965;
constexpr double kMelLinearEnd = 14.999999999999998;
constexpr double kHzPerMel = 66.66666666666667;
constexpr double kLogStep = 0.06875177742094912;  // ln(6.4) / 27
constexpr float kPreEmphasis = 0.97f;
constexpr float kLogFloor = 1.1920928955078125e-7f;  // 2^-23
constexpr double kNormEpsilon = 1e-5;
constexpr float kInputScale = 32768.0f;

// Linear below mel 15 and exponential above, the two parts meeting at 1,000 Hz: mel 3 gives 200
// Hz, mel 42 gives 1000 × e^(27 × kLogStep) = 6,400 Hz.
double mel_to_hz(double mel) {
    if (mel < kMelLinearEnd) return kHzPerMel * mel;
    return 1000.0 * std::exp((mel - kMelLinearEnd) * kLogStep);
}

// Twiddle factors e^(−2πik/N) for k < N/2, computed in double and rounded to f32.
const std::array<std::complex<float>, kFftSize / 2>& twiddles() {
    static const auto table = [] {
        std::array<std::complex<float>, kFftSize / 2> t{};
        for (std::size_t k = 0; k < t.size(); ++k) {
            const double angle = -2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(kFftSize);
            t[k] = {static_cast<float>(std::cos(angle)), static_cast<float>(std::sin(angle))};
        }
        return t;
    }();
    return table;
}

const std::array<std::uint16_t, kFftSize>& bit_reversal() {
    static const auto table = [] {
        std::array<std::uint16_t, kFftSize> r{};
        // Nine bits because 2^9 = 512, so this must change together with kFftSize. Index 1 maps to
        // 256, index 3 to 384.
        constexpr unsigned bits = 9;
        for (unsigned i = 0; i < kFftSize; ++i) {
            unsigned v = 0;
            for (unsigned b = 0; b < bits; ++b) v |= ((i >> b) & 1u) << (bits - 1 - b);
            r[i] = static_cast<std::uint16_t>(v);
        }
        return r;
    }();
    return table;
}

// In-place radix-2 FFT of re/im (f32 butterflies) with the input taken in bit-reversed order.
void fft512(std::array<float, kFftSize>& re, std::array<float, kFftSize>& im) {
    const auto& rev = bit_reversal();
    for (std::size_t i = 0; i < kFftSize; ++i) {
        const std::size_t j = rev[i];
        // Swapping only when i < j moves each pair once; a second swap at j would undo the first.
        if (i < j) {
            std::swap(re[i], re[j]);
            std::swap(im[i], im[j]);
        }
    }
    const auto& tw = twiddles();
    for (std::size_t len = 2; len <= kFftSize; len <<= 1) {
        const std::size_t half = len / 2;
        // One table serves all stages: for len 8 the step is 64, so k = 1 takes entry 64, which is
        // e^(−iπ/4).
        const std::size_t step = kFftSize / len;
        for (std::size_t i = 0; i < kFftSize; i += len) {
            for (std::size_t k = 0; k < half; ++k) {
                const float wr = tw[k * step].real();
                const float wi = tw[k * step].imag();
                const std::size_t a = i + k;
                const std::size_t b = a + half;
                const float vr = re[b] * wr - im[b] * wi;
                const float vi = re[b] * wi + im[b] * wr;
                // Entry b is written before entry a because it needs the old value of a.
                re[b] = re[a] - vr;
                im[b] = im[a] - vi;
                re[a] += vr;
                im[a] += vi;
            }
        }
    }
}

}  // namespace

MelFilter mel_filter_weights(double lo, double centre, double hi, double norm, std::span<const double> bins) {
    MelFilter filter;
    for (std::size_t k = 0; k < bins.size(); ++k) {
        // The lower of the two slopes forms the triangle; outside lo to hi it is negative and cut
        // to 0. With edges 0, 100, 200 and norm 0.01, a bin at 50 Hz gets min(0.5, 1.5) × 0.01 =
        // 0.005. The edges must rise strictly, or a slope divides by zero.
        const double up = (bins[k] - lo) / (centre - lo);
        const double down = (hi - bins[k]) / (hi - centre);
        const double w = std::max(0.0, std::min(up, down)) * norm;
        if (w > 0.0) filter.emplace_back(static_cast<std::uint32_t>(k), static_cast<float>(w));
    }
    return filter;
}

std::vector<MelFilter> mel_filters_from_edges(std::span<const double> edges, std::span<const double> bins) {
    std::vector<MelFilter> filters;
    // Comparing i + 2 with the size gives no filters for fewer than three edges, where size − 2
    // could wrap around.
    for (std::size_t i = 0; i + 2 < edges.size(); ++i) {
        const double lo = edges[i], centre = edges[i + 1], hi = edges[i + 2];
        filters.push_back(mel_filter_weights(lo, centre, hi, 2.0 / (hi - lo), bins));
    }
    return filters;
}

std::vector<MelFilter> build_mel_filterbank() {
    std::vector<double> bins(kFftBins);
    // Bins lie 31.25 Hz apart, from 0 to 8,000 Hz.
    for (std::size_t k = 0; k < kFftBins; ++k) bins[k] = static_cast<double>(k) * kSampleRate / kFftSize;
    std::vector<double> edges(kMelBands + 2);
    for (std::size_t c = 0; c < edges.size(); ++c) {
        edges[c] = mel_to_hz(static_cast<double>(c) * kMelOf8k / static_cast<double>(kMelBands + 1));
    }
    return mel_filters_from_edges(edges, bins);
}

std::vector<float> hann_window(std::size_t count) {
    std::vector<float> w(count);
    // Dividing by count − 1 puts a zero at both ends; a count of 1 uses 1.0 to avoid 0 / 0.
    const double span = count > 1 ? static_cast<double>(count - 1) : 1.0;
    for (std::size_t i = 0; i < count; ++i) {
        w[i] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / span));
    }
    return w;
}

std::array<float, kFrameLength> read_frame(std::span<const float> samples, std::int64_t start) {
    std::array<float, kFrameLength> x{};
    const std::int64_t n = static_cast<std::int64_t>(samples.size());
    for (std::size_t i = 0; i < kFrameLength; ++i) {
        std::int64_t j = start + static_cast<std::int64_t>(i);
        if (j < 0)
            j = -j - 1;
        else if (j >= n)
            j = 2 * n - 1 - j;
        // One reflection is enough for the frames log_mel_features asks for; the clamp keeps the
        // index inside when a frame reaches further out than the samples are long.
        j = std::clamp<std::int64_t>(j, 0, n - 1);
        x[i] = kInputScale * samples[static_cast<std::size_t>(j)];
    }
    return x;
}

LogMel log_mel_features(std::span<const float> samples, const std::vector<MelFilter>& filters,
                        std::span<const float> window) {
    LogMel out;
    const std::size_t n = samples.size();
    // 240 samples give (240 + 80) / 160 = 2 frames, the fewest for which the division by frames −
    // 1 below works; 239 would give one.
    if (n < kMinFeatureSamples || window.size() < kFrameLength) return out;
    const std::size_t frames = (n + 80) / kFrameHop;
    out.frames = frames;
    out.values.assign(kMelBands * frames, 0.0f);
    std::array<float, kFftSize> re{};
    std::array<float, kFftSize> im{};
    std::array<float, kFftBins> power{};
    const float empty_band = std::log(kLogFloor);
    for (std::size_t t = 0; t < frames; ++t) {
        // Starting 120 samples early centres frame t on sample 160t + 80, the middle of its hop:
        // frame 0 covers −120 to 279.
        std::array<float, kFrameLength> x = read_frame(samples, static_cast<std::int64_t>(kFrameHop * t) - 120);
        // Runs from the end down so that x[i − 1] is still the unfiltered sample. The first sample
        // has no predecessor in the frame and uses itself.
        for (std::size_t i = kFrameLength - 1; i >= 1; --i) x[i] -= kPreEmphasis * x[i - 1];
        x[0] -= kPreEmphasis * x[0];
        for (std::size_t i = 0; i < kFrameLength; ++i) re[i] = x[i] * window[i];
        // Both arrays still hold the previous frame's spectrum, so the 112 values of padding and
        // the imaginary part are cleared each time.
        std::fill(re.begin() + kFrameLength, re.end(), 0.0f);
        im.fill(0.0f);
        fft512(re, im);
        // The input is real, so the bins above 256 only mirror these.
        for (std::size_t k = 0; k < kFftBins; ++k) power[k] = re[k] * re[k] + im[k] * im[k];
        for (std::size_t b = 0; b < kMelBands && b < filters.size(); ++b) {
            float value = empty_band;
            if (!filters[b].empty()) {
                float e = 0.0f;
                for (const auto& [bin, weight] : filters[b]) e += weight * power[bin];
                value = std::log(std::max(e, kLogFloor));
            }
            out.values[b * frames + t] = value;
        }
    }
    for (std::size_t b = 0; b < kMelBands; ++b) {
        float* row = out.values.data() + b * frames;
        double sum = 0.0;
        for (std::size_t t = 0; t < frames; ++t) sum += row[t];
        const double mean = sum / static_cast<double>(frames);
        double squares = 0.0;
        for (std::size_t t = 0; t < frames; ++t) squares += (row[t] - mean) * (row[t] - mean);
        // Sample deviation over frames − 1; the epsilon keeps a band that never changes from
        // dividing by zero. Values 1 and 3 have mean 2 and deviation √2, and become about −0.71
        // and 0.71.
        const double sd = std::sqrt(squares / static_cast<double>(frames - 1)) + kNormEpsilon;
        for (std::size_t t = 0; t < frames; ++t) row[t] = static_cast<float>((row[t] - mean) / sd);
    }
    return out;
}

}  // namespace tovik::dictation
