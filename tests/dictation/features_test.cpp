// Log-mel features of the CTC model, against a numpy reference computed here, and their edge rules.
#include "dictation/features.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "support/test_support.h"

namespace tovik::dictation {
namespace {

namespace fs = std::filesystem;

// The same features written independently with numpy, in float64 (np.fft.rfft, the Slaney mel scale).
constexpr const char* kNumpyReference = R"PY(
import sys
import numpy as np
x = np.fromfile(sys.argv[1], dtype='<f4').astype(np.float64)
n = len(x)
T = (n + 80) // 160
def mel(hz):
    hz = np.asarray(hz, dtype=np.float64)
    return np.where(hz >= 1000.0, 15.0 + np.log(np.maximum(hz, 1e-10) / 1000.0) / (np.log(6.4) / 27.0), hz * 3.0 / 200.0)
def hz(m):
    m = np.asarray(m, dtype=np.float64)
    return np.where(m >= 15.0, 1000.0 * np.exp((m - 15.0) * (np.log(6.4) / 27.0)), m * 200.0 / 3.0)
freqs = np.arange(257) * 16000.0 / 512
edges = hz(np.linspace(0.0, float(mel(8000.0)), 82))
fb = np.zeros((80, 257))
for i in range(80):
    lo, c, hi = edges[i], edges[i + 1], edges[i + 2]
    fb[i] = np.maximum(0.0, np.minimum((freqs - lo) / (c - lo), (hi - freqs) / (hi - c))) * 2.0 / (hi - lo)
padded = np.pad(x, (120, 400), mode='symmetric') * 32768.0
win = np.hanning(400)
out = np.empty((80, T))
for t in range(T):
    f = padded[160 * t:160 * t + 400].copy()
    f[1:] = f[1:] - 0.97 * f[:-1]
    f[0] = f[0] * (1 - 0.97)
    p = np.abs(np.fft.rfft(f * win, 512)) ** 2
    out[:, t] = np.log(np.maximum(fb @ p, 2.0 ** -23))
m = out.mean(axis=1, keepdims=True)
sd = out.std(axis=1, ddof=1, keepdims=True) + 1e-5
((out - m) / sd).astype('<f4').tofile(sys.argv[2])
)PY";

// A steady 440 Hz tone, a 2750 Hz tone that swells at 3 Hz and a little noise, so low and high
// bands both carry something that changes over time. The noise comes from a fixed seed, which
// keeps each run the same.
std::vector<float> test_signal(std::size_t n) {
    std::vector<float> s(n);
    std::uint32_t lcg = 12345;
    for (std::size_t i = 0; i < n; ++i) {
        // Unsigned arithmetic wraps at 32 bits by definition; the sequence relies on that.
        lcg = lcg * 1664525u + 1013904223u;
        // The upper 24 bits divided by 2^24 lie in [0, 1), so the noise stays within 0.025 of
        // zero.
        const double noise = (static_cast<double>(lcg >> 8) / 16777216.0 - 0.5) * 0.05;
        const double t = static_cast<double>(i) / 16000.0;
        s[i] = static_cast<float>(0.3 * std::sin(2 * M_PI * 440 * t) +
                                  0.2 * std::sin(2 * M_PI * 2750 * t) * std::sin(2 * M_PI * 3 * t) + noise);
    }
    return s;
}

TEST(Features, MatchANumpyReference) {
    test::TempDir dir;
    for (std::size_t n : {240u, 16000u, 23456u}) {
        const std::vector<float> samples = test_signal(n);
        const fs::path in = dir.path() / "in.f32", out = dir.path() / "out.f32", script = dir.path() / "ref.py";
        // The unnamed stream is closed at the end of the statement, so Python finds a complete
        // file.
        std::ofstream(in, std::ios::binary)
            .write(reinterpret_cast<const char*>(samples.data()),
                   static_cast<std::streamsize>(samples.size() * sizeof(float)));
        std::ofstream(script) << kNumpyReference;
        const std::string command = "/usr/bin/python3 " + script.string() + " " + in.string() + " " + out.string();
        ASSERT_EQ(std::system(command.c_str()), 0) << "python3 with numpy is needed";
        std::ifstream result(out, std::ios::binary);
        const std::vector<char> bytes(std::istreambuf_iterator<char>(result), {});
        std::vector<float> want(bytes.size() / sizeof(float));
        // Copied instead of cast, as a char buffer may not be read through a float pointer.
        std::memcpy(want.data(), bytes.data(), want.size() * sizeof(float));

        const LogMel got = log_mel_features(samples, build_mel_filterbank(), hann_window(kFrameLength));
        ASSERT_EQ(got.frames, (n + 80) / 160) << n;
        ASSERT_EQ(got.values.size(), want.size()) << n;
        double worst = 0.0;
        // Both sides hold all frames of band 0, then of band 1 and so on, so equal indexes mean
        // the same band and frame.
        for (std::size_t i = 0; i < want.size(); ++i)
            worst = std::max(worst, std::abs(double(got.values[i]) - want[i]));
        // The values are normalized per band, so this is a share of a standard deviation. It
        // leaves room for rounding between the reference's float64 work and float results.
        EXPECT_LT(worst, 2e-3) << n << " samples";
    }
}

// From 240 samples on the count is (n + 80) / 160 rounded down: 16079 gives 100 and 16080 gives
// 101. For 239 that formula would say one frame, but the result is none. A single frame could not
// be normalized, as the reference divides by the frame count minus one.
TEST(Features, FrameCounts) {
    const auto filters = build_mel_filterbank();
    const auto window = hann_window(kFrameLength);
    const struct {
        std::size_t samples;
        std::size_t frames;
    } cases[] = {{0, 0}, {239, 0}, {240, 2}, {16000, 100}, {16079, 100}, {16080, 101}};
    for (const auto& c : cases) {
        const LogMel got = log_mel_features(test_signal(c.samples), filters, window);
        EXPECT_EQ(got.frames, c.frames) << c.samples;
        EXPECT_EQ(got.values.size(), c.frames * kMelBands) << c.samples;
    }
}

TEST(Features, FramesMirrorAtBothEnds) {
    const std::vector<float> s = {1, 2, 3, 4, 5};
    // The mirror repeats the edge sample: index -1 reads s[0] and -3 reads s[2], so the frame
    // starts 3, 2, 1, 1, 2. Samples are scaled by 32768 on the way.
    const auto first = read_frame(s, -3);
    EXPECT_EQ((std::vector<float>(first.begin(), first.begin() + 8)),
              (std::vector<float>{3 * 32768.f, 2 * 32768.f, 1 * 32768.f, 1 * 32768.f, 2 * 32768.f, 3 * 32768.f,
                                  4 * 32768.f, 5 * 32768.f}));
    EXPECT_EQ(first[8], 5 * 32768.f);  // s(5) = s(4)
    EXPECT_EQ(first[9], 4 * 32768.f);
    // Far outside both mirrors the index is clamped to the edge samples.
    const auto far = read_frame(s, -100);
    // Index -100 mirrors to 99, past the end, and is clamped to the last sample.
    EXPECT_EQ(far[0], 5 * 32768.f);
    // Index 299 mirrors to -290 and is clamped to the first sample.
    EXPECT_EQ(far[399], 1 * 32768.f);
}

TEST(Features, FilterbankAndWindow) {
    const auto filters = build_mel_filterbank();
    ASSERT_EQ(filters.size(), kMelBands);
    for (std::size_t b = 0; b < filters.size(); ++b) {
        ASSERT_FALSE(filters[b].empty()) << b;
        for (std::size_t i = 0; i < filters[b].size(); ++i) {
            // The outermost band edges lie on bins 0 and 256, where the weight is zero, and zero
            // weights are not stored.
            EXPECT_NE(filters[b][i].first, 0u);
            EXPECT_NE(filters[b][i].first, 256u);
            EXPECT_GT(filters[b][i].second, 0.0f);
            if (i > 0) EXPECT_GT(filters[b][i].first, filters[b][i - 1].first);
        }
    }
    EXPECT_EQ(filters[0].front().first, 1u);
    const auto window = hann_window(400);
    EXPECT_EQ(window[0], 0.0f);
    EXPECT_EQ(window[399], 0.0f);
    // The divisor is 399, not 400: the window is symmetric and reaches zero at both ends.
    EXPECT_NEAR(window[200], 0.5 - 0.5 * std::cos(2 * M_PI * 200 / 399), 1e-7);
    // A triangle from 1 over 2 to 3: the bin at 1.5 lies halfway up and gets 0.5, while those at 1
    // and 3 weigh nothing and are left out.
    EXPECT_EQ(mel_filter_weights(1, 2, 3, 1.0, std::vector<double>{1, 1.5, 2, 2.5, 3}),
              (MelFilter{{1, 0.5f}, {2, 1.0f}, {3, 0.5f}}));
}

}  // namespace
}  // namespace tovik::dictation
