// The speech model archive's reader: the fuzzed bytes are the tar stream, compressed with bzip2 here so
// that the fuzzer's changes reach the tar reader. Nothing may be written but the named files.
#include <bzlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/files.h"
#include "dictation/archive.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tovik::fuzz::use_private_data_folder();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace fs = std::filesystem;
    using namespace tovik;
    std::vector<char> packed(size + size / 100 + 700);
    auto packed_size = static_cast<unsigned>(packed.size());
    std::string input(reinterpret_cast<const char*>(data), size);  // never a null buffer, even when empty
    if (BZ2_bzBuffToBuffCompress(packed.data(), &packed_size, input.data(), static_cast<unsigned>(size), 1, 0, 0) !=
        BZ_OK)
        std::abort();
    const fs::path dir = core::data_dir();
    const fs::path archive = dir / "model.tar.bz2";
    const fs::path out = dir / "out";
    std::error_code ec;
    fs::remove_all(out, ec);
    fs::create_directories(out);
    {
        std::ofstream file(archive, std::ios::binary | std::ios::trunc);  // no sync: a scratch file
        file.write(packed.data(), packed_size);
        if (!file) std::abort();
    }
    const std::string names[] = {"tokens.txt", "model.onnx"};
    (void)dictation::unpack_named_files(archive, out, names);
    for (const auto& entry : fs::directory_iterator(out)) {
        const auto name = entry.path().filename().string();
        if (name != names[0] && name != names[1]) std::abort();
        if (!entry.is_regular_file() || entry.is_symlink()) std::abort();
    }
    return 0;
}
