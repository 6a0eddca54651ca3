#include "asset_pack.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <system_error>

#include <brotli/encode.h>
#include <sodium.h>

namespace tovik::tools {

namespace {

bool ends_with(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

std::expected<std::string, std::string> read_all(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::unexpected("cannot read " + file.string());
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::unexpected("cannot read " + file.string());
    return bytes;
}

// A C++ string literal for any bytes: printable ASCII as is, everything else as a three-digit octal
// escape (an octal escape never swallows the character after it).
std::string string_literal(std::string_view bytes) {
    std::string out = "\"";
    for (unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
            out += static_cast<char>(c);
        } else {
            char buf[5];
            std::snprintf(buf, sizeof buf, "\\%03o", c);
            out += buf;
        }
    }
    out += '"';
    return out;
}

}  // namespace

std::expected<std::vector<SourceFile>, std::string> collect_files(const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return std::unexpected("not a folder: " + folder.string());
    std::vector<SourceFile> files;
    fs::recursive_directory_iterator it(folder, ec), end;
    if (ec) return std::unexpected("cannot list " + folder.string() + ": " + ec.message());
    for (; it != end; it.increment(ec)) {
        if (ec) return std::unexpected("cannot list " + folder.string() + ": " + ec.message());
        if (!it->is_regular_file(ec)) continue;
        auto bytes = read_all(it->path());
        if (!bytes) return std::unexpected(bytes.error());
        files.push_back({"/" + it->path().lexically_relative(folder).generic_string(), std::move(*bytes)});
    }
    if (ec) return std::unexpected("cannot list " + folder.string() + ": " + ec.message());
    std::sort(files.begin(), files.end(), [](const SourceFile& a, const SourceFile& b) { return a.path < b.path; });
    return files;
}

std::string normalise_line_ends(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out += text[i];
    }
    return out;
}

std::string script_hash_source(std::string_view script) {
    static const int sodium_ready = sodium_init();
    (void)sodium_ready;  // hashing works whatever the random source says
    const std::string plain = normalise_line_ends(script);
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(plain.data()), plain.size());
    char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
    return "'sha256-" + std::string(b64) + "'";
}

std::expected<std::string, std::string> brotli_compress(std::string_view bytes, int quality) {
    std::string out(BrotliEncoderMaxCompressedSize(bytes.size()), '\0');
    if (out.empty()) out.resize(bytes.size() + 1024);  // the bound overflowed: let the encoder say
    std::size_t size = out.size();
    const int ok = BrotliEncoderCompress(quality, 22, BROTLI_MODE_GENERIC, bytes.size(),
                                         reinterpret_cast<const uint8_t*>(bytes.data()), &size,
                                         reinterpret_cast<uint8_t*>(out.data()));
    if (!ok) return std::unexpected("brotli compression failed");
    out.resize(size);
    return out;
}

std::expected<Pack, std::string> pack_files(std::vector<SourceFile> files, int quality) {
    std::sort(files.begin(), files.end(), [](const SourceFile& a, const SourceFile& b) { return a.path < b.path; });
    Pack pack;
    std::map<std::string_view, std::size_t> stream_of;  // plain contents -> stream index
    for (std::size_t i = 0; i < files.size(); ++i) {
        const SourceFile& file = files[i];
        if (i > 0 && files[i - 1].path == file.path) return std::unexpected("two files with the key " + file.path);
        auto [slot, fresh] = stream_of.try_emplace(file.bytes, pack.streams.size());
        if (fresh) {
            auto stream = brotli_compress(file.bytes, quality);
            if (!stream) return std::unexpected(stream.error() + ": " + file.path);
            pack.streams.push_back(std::move(*stream));
        }
        pack.entries.push_back({file.path, slot->second, file.bytes.size()});
        if (ends_with(file.path, ".js")) pack.script_hashes.push_back(script_hash_source(file.bytes));
        if (ends_with(file.path, ".html")) pack.pages.push_back(file.path);
    }
    std::sort(pack.script_hashes.begin(), pack.script_hashes.end());
    return pack;
}

std::string table_source(const Pack& pack) {
    std::ostringstream out;
    out << "// The embedded asset table, generated from the front-end folder by gen_assets. Do not edit.\n"
           "#include <span>\n#include <string_view>\n\n#include \"shell/assets.h\"\n\n"
           "namespace tovik::shell {\n\nnamespace {\n\n";
    static constexpr char kHex[] = "0123456789abcdef";
    for (std::size_t s = 0; s < pack.streams.size(); ++s) {
        out << "constexpr char kStream" << s << "[] = {";
        const std::string& stream = pack.streams[s];
        std::string line;
        for (std::size_t i = 0; i < stream.size(); ++i) {
            if (i % 16 == 0) line += "\n   ";
            const auto c = static_cast<unsigned char>(stream[i]);
            line += " '\\x";
            line += kHex[c >> 4];
            line += kHex[c & 15];
            line += "',";
        }
        out << line << "\n};\n";
    }
    if (!pack.entries.empty()) {
        out << "\nconstexpr AssetEntry kEntries[] = {\n";
        for (const auto& e : pack.entries) {
            out << "    {" << string_literal(e.path) << ", {kStream" << e.stream << ", sizeof kStream" << e.stream
                << "}},  // " << e.plain_size << " bytes\n";
        }
        out << "};\n";
    }
    if (!pack.script_hashes.empty()) {
        out << "\nconstexpr PolicyHash kGlobalHashes[] = {\n";
        for (const auto& h : pack.script_hashes) {
            out << "    {PolicyHash::Kind::Script, " << string_literal(h) << "},\n";
        }
        out << "};\n";
    }
    if (!pack.pages.empty()) {
        out << "\nconstexpr std::string_view kPages[] = {\n";
        for (const auto& p : pack.pages) out << "    " << string_literal(p) << ",\n";
        out << "};\n";
    }
    out << "\n}  // namespace\n\nconst AssetTable& AssetTable::embedded() {\n    static const AssetTable table{";
    out << (pack.entries.empty() ? "std::span<const AssetEntry>()" : "std::span<const AssetEntry>(kEntries)") << ",\n"
        << "        "
        << (pack.script_hashes.empty() ? "std::span<const PolicyHash>()" : "std::span<const PolicyHash>(kGlobalHashes)")
        << ",\n        "
        << (pack.pages.empty() ? "std::span<const std::string_view>()" : "std::span<const std::string_view>(kPages)")
        << "};\n    return table;\n}\n\n}  // namespace tovik::shell\n";
    return out.str();
}

}  // namespace tovik::tools
