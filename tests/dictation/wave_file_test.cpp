// WAV files for the trial: the chunk walk before the library reads, the library's reader behind a
// boundary that turns its exceptions into errors, and the cleaning of what it read.
#include "dictation/wave_file.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "support/store_file_cases.h"
#include "support/test_support.h"

namespace tovik::dictation {
namespace {

std::string le(std::uint32_t value, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
    return out;
}

std::string chunk(std::string_view name, std::string_view body, std::optional<std::uint32_t> size = std::nullopt) {
    return std::string(name) + le(size.value_or(static_cast<std::uint32_t>(body.size())), 4) + std::string(body);
}

// A mono WAV file: format 1 (PCM) or 3 (float), the fmt chunk, optional chunks before the data, the data.
std::string wave(std::uint16_t format, std::uint16_t bits, std::string_view data,
                 std::optional<std::uint32_t> data_size = std::nullopt, std::string_view before_data = "",
                 std::uint32_t rate = 16000) {
    const std::string fmt =
        le(format, 2) + le(1, 2) + le(rate, 4) + le(rate * bits / 8, 4) + le(bits / 8, 2) + le(bits, 2);
    const std::string body = "WAVE" + chunk("fmt ", fmt) + std::string(before_data) + chunk("data", data, data_size);
    return "RIFF" + le(static_cast<std::uint32_t>(body.size()), 4) + body;
}

std::string floats(const std::vector<float>& samples) {
    std::string out(samples.size() * 4, '\0');
    std::memcpy(out.data(), samples.data(), out.size());
    return out;
}

TEST(WaveChunks, Table) {
    const std::string good = wave(1, 16, std::string(320, '\0'));
    struct Case {
        const char* name;
        std::string bytes;
        std::string error;  // "" when the walk accepts it
    };
    const Case cases[] = {
        {"PCM", good, ""},
        {"float", wave(3, 32, floats({0.5f, -0.5f})), ""},
        {"a chunk before the data", wave(1, 16, std::string(4, '\0'), std::nullopt, chunk("LIST", "INFOabcd")), ""},
        {"empty data", wave(1, 16, ""), ""},
        {"data size 0xFFFFFFF0", wave(1, 16, std::string(32, '\0'), 0xFFFFFFF0u),
         "the data chunk is larger than the file"},
        {"data one byte longer than the file", wave(1, 16, std::string(32, '\0'), 33),
         "the data chunk is larger than the file"},
        {"a chunk larger than the file", wave(1, 16, "", std::nullopt, chunk("LIST", "", 0x7FFFFFFFu)),
         "the LIST chunk is larger than the file"},
        {"no data chunk", "RIFF" + le(4, 4) + "WAVE", "the file has no data chunk"},
        // The recognition library sizes its buffer in whole samples and then reads the chunk's bytes.
        {"a float sample cut short", wave(3, 32, std::string(1, '\0')), "the data chunk ends inside a sample"},
        {"PCM data ending inside a sample", wave(1, 16, std::string(5, '\0')), "the data chunk ends inside a sample"},
        {"no fmt chunk", "RIFF" + le(16, 4) + "WAVE" + chunk("data", std::string(4, '\0')),
         "the fmt chunk is missing or names no sample size"},
        // RIFF pads a chunk of odd size with one byte; the last chunk may end the file without it.
        {"an odd chunk and its pad byte", wave(1, 16, std::string(4, '\0'), std::nullopt, chunk("LIST", "abc") + '\0'),
         ""},
        {"odd 8-bit data without a pad byte at the end", wave(1, 8, std::string(3, '\x80')), ""},
        {"an odd chunk without its pad byte", wave(1, 16, std::string(4, '\0'), std::nullopt, chunk("LIST", "abc")),
         "?"},
        // The rate decides the work: only rates recognition takes.
        {"8000 Hz", wave(1, 16, std::string(4, '\0'), std::nullopt, "", 8000), ""},
        {"384000 Hz", wave(1, 16, std::string(4, '\0'), std::nullopt, "", 384000), ""},
        {"7999 Hz", wave(1, 16, std::string(4, '\0'), std::nullopt, "", 7999),
         "the sample rate 7999 Hz is not one from 8000 to 384000 Hz"},
        {"1 Hz", wave(1, 16, std::string(4, '\0'), std::nullopt, "", 1),
         "the sample rate 1 Hz is not one from 8000 to 384000 Hz"},
        {"384001 Hz", wave(1, 16, std::string(4, '\0'), std::nullopt, "", 384001),
         "the sample rate 384001 Hz is not one from 8000 to 384000 Hz"},
        {"0x7FFFFFFF Hz", wave(1, 16, std::string(4, '\0'), std::nullopt, "", 0x7FFFFFFFu),
         "the sample rate 2147483647 Hz is not one from 8000 to 384000 Hz"},
        {"not RIFF", "RIFX" + good.substr(4), "not a WAV file"},
        {"not WAVE", good.substr(0, 8) + "AVI " + good.substr(12), "not a WAV file"},
        {"too short", "RIFF", "not a WAV file"},
        {"empty", "", "not a WAV file"},
    };
    for (const auto& c : cases) {
        const auto checked = check_wave_chunks(c.bytes, c.bytes.size());
        if (c.error.empty()) {
            EXPECT_TRUE(checked) << c.name << ": " << checked.error();
        } else {
            ASSERT_FALSE(checked) << c.name;
            if (c.error != "?") EXPECT_EQ(checked.error(), c.error) << c.name;
        }
    }
    // A data chunk that the first bytes only announce: its size counts against the whole file.
    const std::string big = wave(1, 16, std::string(4000, '\0'));
    EXPECT_TRUE(check_wave_chunks(std::string_view(big).substr(0, 60), big.size()));
    EXPECT_FALSE(check_wave_chunks(std::string_view(big).substr(0, 60), 60));
    // Chunk headers past the bytes looked at are refused, not read.
    const std::string late = wave(1, 16, "", std::nullopt, chunk("JUNK", std::string(200, 'x')));
    EXPECT_EQ(check_wave_chunks(std::string_view(late).substr(0, 100), late.size()).error(),
              "the data chunk comes too late in the file");
}

class WaveFileTest : public test::DataDirTest {};

TEST_F(WaveFileTest, ReadsCleansAndRefuses) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const auto path = data() / "in.wav";

    write(path, wave(3, 32, floats({0.25f, nan, std::numeric_limits<float>::infinity(), -1e30f, -0.5f})));
    auto read = read_wave_file(path);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->rate, 16000u);
    EXPECT_EQ(read->samples, (std::vector<float>{0.25f, 0.0f, 0.0f, -1.0f, -0.5f}));

    write(path, wave(1, 16, le(16384, 2) + le(0x8000, 2)));
    read = read_wave_file(path);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->samples, (std::vector<float>{0.5f, -1.0f}));

    // Sizes the library would trust and die on.
    write(path, wave(1, 16, std::string(64, '\0'), 0xFFFFFFF0u));
    read = read_wave_file(path);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), "the data chunk is larger than the file");

    // A padded chunk of odd size before the data: the samples after it are read right.
    write(path, wave(1, 16, le(16384, 2) + le(0x8000, 2), std::nullopt, chunk("LIST", "INFOa") + '\0'));
    read = read_wave_file(path);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->samples, (std::vector<float>{0.5f, -1.0f}));
    // The rate of the fmt chunk decides how much work a second of samples makes: a rate no recogniser
    // takes is refused before anything is read.
    write(path, wave(1, 16, std::string(32000, '\0'), std::nullopt, "", 0x7FFFFFFFu));
    EXPECT_EQ(read_wave_file(path).error(), "the sample rate 2147483647 Hz is not one from 8000 to 384000 Hz");
    write(path, wave(1, 16, std::string(32000, '\0'), std::nullopt, "", 1));
    EXPECT_FALSE(read_wave_file(path));
    write(path, wave(1, 16, le(16384, 2), std::nullopt, "", 44100));
    read = read_wave_file(path);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->rate, 44100u);

    write(path, "RIFF" + le(4, 4) + "WAVEfmt ");
    EXPECT_FALSE(read_wave_file(path));
    write(path, "not a sound");
    EXPECT_EQ(read_wave_file(path).error(), "not a WAV file");
    EXPECT_EQ(read_wave_file(data() / "missing.wav").error(), "it can't be opened");
    // Nothing waits on a FIFO in the file's place, nor reads a device.
    test::with_special_files(data() / "special.wav", [&](const char* kind) {
        EXPECT_EQ(read_wave_file(data() / "special.wav").error(), "it can't be opened") << kind;
    });
}

}  // namespace
}  // namespace tovik::dictation
