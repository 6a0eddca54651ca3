#include "fuzz_support.h"

#include <cstdlib>
#include <filesystem>
#include <string>

namespace tovik::fuzz {

namespace {
std::string g_folder;
}

void use_private_data_folder() {
    // In memory where the system offers it: the targets write a file or two per input.
    std::error_code ec;
    const std::filesystem::path base = std::filesystem::is_directory("/dev/shm", ec)
                                           ? std::filesystem::path("/dev/shm")
                                           : std::filesystem::temp_directory_path();
    std::string pattern = (base / "tovik-fuzz-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    g_folder = pattern;
    ::setenv("TOVIK_DATA_DIR", g_folder.c_str(), 1);
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(g_folder, ec);
    });
}

}  // namespace tovik::fuzz
