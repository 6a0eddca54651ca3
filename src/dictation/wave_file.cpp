#include "dictation/wave_file.h"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <limits>
#include <memory>

#include "core/file_io.h"
#include "dictation/asr.h"
#include "dictation/audio.h"
#include "dictation/sherpa_api.h"

namespace tovik::dictation {

namespace {

std::uint32_t le32(std::string_view bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i)
        value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    return value;
}

// The plain file the library reads is this much larger than its data, and its size must fit an int32_t.
constexpr std::uint64_t kMaxDataBytes = static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()) - 64;

void put_le32(std::string& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// Reads `size` bytes at `offset`; false on an error or a file that ends sooner.
bool read_exactly_at(int fd, char* out, std::size_t size, long long offset) {
    while (size > 0) {
        const long long n = core::file_io::read_at(fd, out, std::min<std::size_t>(size, 1 << 24), offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        out += n;
        size -= static_cast<std::size_t>(n);
        offset += n;
    }
    return true;
}

struct WaveFree {
    void operator()(const SherpaOnnxWave* wave) const { SherpaOnnxFreeWave(wave); }
};

}  // namespace

std::expected<WaveChunks, std::string> check_wave_chunks(std::string_view head, std::uint64_t file_size) {
    if (head.size() < 12 || file_size < head.size() || head.substr(0, 4) != "RIFF" || head.substr(8, 4) != "WAVE") {
        return std::unexpected(std::string("not a WAV file"));
    }
    WaveChunks found;
    std::uint64_t at = 12;
    std::uint64_t sample_bytes = 0;  // from the fmt chunk; the library sizes its buffer in whole samples
    bool have_fmt = false;
    while (true) {
        if (at + 8 > file_size) return std::unexpected(std::string("the file has no data chunk"));
        if (at + 8 > head.size()) return std::unexpected(std::string("the data chunk comes too late in the file"));
        const std::string_view name = head.substr(at, 4);
        const std::uint64_t size = le32(head, at + 4);
        at += 8;
        if (name == "data") {
            if (size > file_size - at) return std::unexpected(std::string("the data chunk is larger than the file"));
            if (size > kMaxDataBytes) return std::unexpected(std::string("the data chunk is 2 GiB or more"));
            if (!have_fmt || sample_bytes == 0)
                return std::unexpected(std::string("the fmt chunk is missing or names no sample size"));
            if (size % sample_bytes != 0) return std::unexpected(std::string("the data chunk ends inside a sample"));
            if (found.rate < kMinRecognitionRate || found.rate > kMaxRecognitionRate) {
                return std::unexpected("the sample rate " + std::to_string(found.rate) + " Hz is not one from " +
                                       std::to_string(kMinRecognitionRate) + " to " +
                                       std::to_string(kMaxRecognitionRate) + " Hz");
            }
            found.data_at = at;
            found.data_size = size;
            return found;
        }
        if (name == "fmt " && size >= 16 && at + 16 <= head.size()) {
            const std::uint64_t bits = static_cast<unsigned char>(head[at + 14]) |
                                       (static_cast<std::uint64_t>(static_cast<unsigned char>(head[at + 15])) << 8);
            sample_bytes = bits % 8 == 0 ? bits / 8 : 0;
            found.fmt_at = at;
            found.rate = le32(head, at + 4);
            have_fmt = true;
        }
        if (size > file_size - at)
            return std::unexpected("the " + std::string(name) + " chunk is larger than the file");
        // RIFF pads a chunk of odd size with one byte; a last chunk whose pad byte is missing ends the file.
        at += size + (size & 1);
    }
}

std::expected<WaveFile, std::string> read_wave_file(const std::filesystem::path& path) {
    // The fmt chunk and the data as one plain WAV for the library's reader: chunks of other kinds, and
    // the pad bytes after chunks of odd size, which the library does not skip, are left behind.
    std::string plain;
    {
        const int fd = core::file_io::open_read(path);
        if (fd < 0) return std::unexpected(std::string("it can't be opened"));
        struct Closer {
            int fd;
            ~Closer() { core::file_io::close(fd); }
        } closer{fd};
        long long size = 0;
        if (core::file_io::size_of(fd, size) != 0 || size < 0) return std::unexpected(std::string("it can't be read"));
        std::string head(static_cast<std::size_t>(std::min<long long>(size, kWaveHeadBytes)), '\0');
        if (!read_exactly_at(fd, head.data(), head.size(), 0)) return std::unexpected(std::string("it can't be read"));
        const auto chunks = check_wave_chunks(head, static_cast<std::uint64_t>(size));
        if (!chunks) return std::unexpected(chunks.error());
        const std::size_t data_size = static_cast<std::size_t>(chunks->data_size);
        plain.reserve(44 + data_size);
        plain += "RIFF";
        put_le32(plain, static_cast<std::uint32_t>(36 + data_size));
        plain += "WAVEfmt ";
        put_le32(plain, 16);
        plain.append(head, static_cast<std::size_t>(chunks->fmt_at), 16);
        plain += "data";
        put_le32(plain, static_cast<std::uint32_t>(data_size));
        const std::size_t data_start = plain.size();
        plain.resize(data_start + data_size);
        if (!read_exactly_at(fd, plain.data() + data_start, data_size, static_cast<long long>(chunks->data_at)))
            return std::unexpected(std::string("it can't be read"));
    }
    WaveFile out;
    try {
        std::unique_ptr<const SherpaOnnxWave, WaveFree> wave(
            SherpaOnnxReadWaveFromBinaryData(plain.data(), static_cast<std::int32_t>(plain.size())));
        if (!wave || wave->num_samples < 0 || wave->sample_rate <= 0 || (wave->num_samples > 0 && !wave->samples)) {
            return std::unexpected(std::string("the WAV reader refused it"));
        }
        std::string().swap(plain);  // the bytes are not needed beside the samples
        out.samples.assign(wave->samples, wave->samples + wave->num_samples);
        out.rate = static_cast<std::uint32_t>(wave->sample_rate);
    } catch (const std::exception& e) {
        return std::unexpected("the WAV reader failed (" + std::string(e.what()) + ")");
    } catch (...) {
        return std::unexpected(std::string("the WAV reader failed"));
    }
    clean_samples(out.samples);
    return out;
}

}  // namespace tovik::dictation
