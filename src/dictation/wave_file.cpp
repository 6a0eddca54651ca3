/*
 * Checks a WAV file's chunk sizes against its real length before the library's reader gets the
 * path, then copies the samples out and cleans them. read_wave_file takes the first bytes and the
 * file size, hands both to check_wave_chunks and goes on to SherpaOnnxReadWave only when that
 * passes. Failures come back as short texts, exceptions from the reader included.
 */
#include "dictation/wave_file.h"

#include <cstdio>
#include <exception>
#include <limits>
#include <memory>

#include "core/files.h"
#include "dictation/audio.h"
#include "dictation/sherpa_api.h"

namespace tovik::dictation {

namespace {

// Needs at + 4 <= bytes.size(). The unsigned char cast stops bytes from 0x80 up being
// sign-extended into the higher bits; the bytes 10 27 00 00 give 0x2710, which is 10000.
std::uint32_t le32(std::string_view bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i)
        value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    return value;
}

struct WaveFree {
    void operator()(const SherpaOnnxWave* wave) const { SherpaOnnxFreeWave(wave); }
};

}  // namespace

std::expected<void, std::string> check_wave_chunks(std::string_view head, std::uint64_t file_size) {
    if (head.size() < 12 || file_size < head.size() || head.substr(0, 4) != "RIFF" || head.substr(8, 4) != "WAVE") {
        return std::unexpected(std::string("not a WAV file"));
    }
    std::uint64_t at = 12;
    std::uint64_t sample_bytes = 0;  // from the fmt chunk; the library sizes its buffer in whole samples
    while (true) {
        // Both tests come before the header is read: past the file's end there is no data chunk,
        // past head there may be one that can't be seen. They also keep at within file_size, so
        // file_size - at below can't wrap.
        if (at + 8 > file_size) return std::unexpected(std::string("the file has no data chunk"));
        if (at + 8 > head.size()) return std::unexpected(std::string("the data chunk comes too late in the file"));
        const std::string_view name = head.substr(at, 4);
        const std::uint64_t size = le32(head, at + 4);
        at += 8;
        if (name == "data") {
            if (size > file_size - at) return std::unexpected(std::string("the data chunk is larger than the file"));
            if (size > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
                return std::unexpected(std::string("the data chunk is 2 GiB or more"));
            }
            if (sample_bytes == 0)
                return std::unexpected(std::string("the fmt chunk is missing or names no sample size"));
            if (size % sample_bytes != 0) return std::unexpected(std::string("the data chunk ends inside a sample"));
            return {};
        }
        if (name == "fmt " && size >= 16 && at + 16 <= head.size()) {
            const std::uint64_t bits = static_cast<unsigned char>(head[at + 14]) |
                                       (static_cast<std::uint64_t>(static_cast<unsigned char>(head[at + 15])) << 8);
            // 16 bits give 2 bytes and 24 give 3; a width such as 12 gives 0, which the data
            // branch refuses before it would divide by it.
            sample_bytes = bits % 8 == 0 ? bits / 8 : 0;
        }
        if (size > file_size - at)
            return std::unexpected("the " + std::string(name) + " chunk is larger than the file");
        at += size;
    }
}

std::expected<WaveFile, std::string> read_wave_file(const std::filesystem::path& path) {
    {
        std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(core::open_stream(path, "rb"), &std::fclose);
        if (!file) return std::unexpected(std::string("it can't be opened"));
        std::string head(kWaveHeadBytes, '\0');
        // Cut to the bytes really read, so that a short file isn't followed by zeros that look
        // like content.
        head.resize(std::fread(head.data(), 1, head.size(), file.get()));
        if (std::fseek(file.get(), 0, SEEK_END) != 0) return std::unexpected(std::string("it can't be read"));
        const long size = std::ftell(file.get());
        if (size < 0) return std::unexpected(std::string("it can't be read"));
        if (auto checked = check_wave_chunks(head, static_cast<std::uint64_t>(size)); !checked)
            return std::unexpected(checked.error());
    }
    WaveFile out;
    try {
        // The deleter hands the wave back to the library on every way out, also when assign
        // throws.
        std::unique_ptr<const SherpaOnnxWave, WaveFree> wave(SherpaOnnxReadWave(core::utf8_of_path(path).c_str()));
        // Zero samples pass, even with a null pointer; a rate of 0 or less is stopped before the
        // unsigned cast.
        if (!wave || wave->num_samples < 0 || wave->sample_rate <= 0 || (wave->num_samples > 0 && !wave->samples)) {
            return std::unexpected(std::string("the WAV reader refused it"));
        }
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
