#include "fuzz_support.h"

#include <cstdlib>
#include <filesystem>
#include <string>

namespace tovik::fuzz {

namespace {
std::string g_folder;
}

void use_private_data_folder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tovik-fuzz-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    g_folder = pattern;
    ::setenv("TOVIK_DATA_DIR", g_folder.c_str(), 1);
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(g_folder, ec);
    });
}

}  // namespace tovik::fuzz
