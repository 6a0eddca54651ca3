// WAV files for the console trial: checked here, read by the recognition library's reader, cleaned after.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tovik::dictation {

// A whole WAV file as mono f32 samples, cleaned (clean_samples: finite, within [−1, 1]).
struct WaveFile {
    std::vector<float> samples;
    std::uint32_t rate = 0;  // Hz, above 0
};

// How many bytes of a file check_wave_chunks looks at: every chunk header up to the data chunk must lie in them.
inline constexpr std::size_t kWaveHeadBytes = 1 << 20;

// Walks the RIFF chunks of a WAV file whose first bytes are `head` (at most kWaveHeadBytes of them) and
// whose whole size is `file_size`, up to the data chunk: "RIFF", "WAVE", then chunks of a four-byte
// name and a little-endian 32-bit size, none reaching past the end of the file, the data chunk below
// 2 GiB. The reader below relies on this: the library trusts the sizes it reads. The error names the
// first problem ("not a WAV file", "the data chunk is larger than the file", ...).
std::expected<void, std::string> check_wave_chunks(std::string_view head, std::uint64_t file_size);

// Reads the file: check_wave_chunks, then the library's reader (16 kHz or any other rate; anything it
// throws becomes the error), then the samples are cleaned. Errors are short texts for the log; the
// caller names the file.
std::expected<WaveFile, std::string> read_wave_file(const std::filesystem::path& path);

}  // namespace tovik::dictation
