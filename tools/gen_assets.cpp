// Build step: packs the front-end folder into the asset table's generated source.
// Usage: gen_assets <front-end folder> <output .cpp> [quality 0..11]
// Exit code 0 when the output holds the table, 1 with a message on standard error otherwise.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "asset_pack.h"

namespace {

int fail(const std::string& message) {
    std::fprintf(stderr, "gen_assets: %s\n", message.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc > 4) return fail("usage: gen_assets <front-end folder> <output .cpp> [quality 0..11]");
    int quality = 11;
    if (argc == 4) {
        const std::string q = argv[3];
        if (q.empty() || q.size() > 2 || q.find_first_not_of("0123456789") != std::string::npos || std::stoi(q) > 11) {
            return fail("quality must be a number from 0 to 11");
        }
        quality = std::stoi(q);
    }
    auto files = tovik::tools::collect_files(argv[1]);
    if (!files) return fail(files.error());
    auto pack = tovik::tools::pack_files(std::move(*files), quality);
    if (!pack) return fail(pack.error());
    const std::string text = tovik::tools::table_source(*pack);

    // Rewrite only on change, so an unchanged table does not recompile; replace by rename.
    const std::filesystem::path out = argv[2];
    {
        std::ifstream old(out, std::ios::binary);
        if (old && std::string((std::istreambuf_iterator<char>(old)), std::istreambuf_iterator<char>()) == text) {
            return 0;
        }
    }
    std::error_code ec;
    if (out.has_parent_path()) std::filesystem::create_directories(out.parent_path(), ec);
    const std::filesystem::path tmp = out.string() + ".tmp";
    {
        std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
        f.write(text.data(), static_cast<std::streamsize>(text.size()));
        if (!f.flush()) return fail("cannot write " + tmp.string());
    }
    std::filesystem::rename(tmp, out, ec);
    if (ec) return fail("cannot write " + out.string() + ": " + ec.message());
    return 0;
}
