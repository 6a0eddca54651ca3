// The trial's WAV reader: the chunk walk on the fuzzed bytes, then (when it accepts them) the whole read
// through the recognition library. Nothing may escape as an exception, every sample read is clean, and
// the rate is one recognition takes.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "core/files.h"
#include "dictation/asr.h"
#include "dictation/wave_file.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tovik::fuzz::use_private_data_folder();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tovik;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    if (!dictation::check_wave_chunks(bytes, bytes.size())) return 0;
    const auto path = core::data_dir() / "in.wav";
    {
        std::ofstream file(path, std::ios::binary | std::ios::trunc);  // no sync: a scratch file
        file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!file) std::abort();
    }
    const auto read = dictation::read_wave_file(path);
    if (!read) return 0;
    if (read->rate < dictation::kMinRecognitionRate || read->rate > dictation::kMaxRecognitionRate) std::abort();
    for (float x : read->samples) {
        if (!std::isfinite(x) || x < -1.0f || x > 1.0f) std::abort();
    }
    return 0;
}
