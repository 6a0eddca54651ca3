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

// Where check_wave_chunks found the two chunks the reader needs (offsets from the start of the file).
struct WaveChunks {
    std::uint64_t fmt_at = 0;  // the fmt chunk's first 16 bytes of body
    std::uint64_t data_at = 0;
    std::uint64_t data_size = 0;
    std::uint32_t rate = 0;
};

// Walks the RIFF chunks of a WAV file whose first bytes are `head` (at most kWaveHeadBytes of them) and
// whose whole size is `file_size`, up to the data chunk: "RIFF", "WAVE", then chunks of a four-byte
// name and a little-endian 32-bit size, each of an odd size followed by one pad byte, none reaching past
// the end of the file, a fmt chunk of at least 16 bytes before the data chunk with a rate recognition
// takes (kMinRecognitionRate to kMaxRecognitionRate, so that the work a file makes follows the samples
// it holds), the data chunk below 2 GiB and whole samples. The reader below relies
// on this: the library trusts the sizes it reads. The error names the first problem ("not a WAV
// file", "the data chunk is larger than the file", ...).
std::expected<WaveChunks, std::string> check_wave_chunks(std::string_view head, std::uint64_t file_size);

// Reads the file (a regular file only): check_wave_chunks, then the library's reader on the fmt and data
// chunks alone (anything it throws becomes the error), then the samples are cleaned. Errors are short
// texts for the log; the caller names the file.
std::expected<WaveFile, std::string> read_wave_file(const std::filesystem::path& path);

}  // namespace tovik::dictation
