// Build-time packing of the front-end folder into the asset table's generated source.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tovik::tools {

// One file below the front-end folder: its key ("/" + relative path, "/" between names) and bytes.
struct SourceFile {
    std::string path;
    std::string bytes;
};

// Every regular file below `folder`, sorted by key (byte order). Links to folders are not followed.
// Errors name the file that could not be read.
std::expected<std::vector<SourceFile>, std::string> collect_files(const std::filesystem::path& folder);

// The text with every CR LF pair replaced by a single LF; a lone CR or LF stays.
std::string normalise_line_ends(std::string_view text);

// The policy source of a script: "'sha256-" + Base64 of the SHA-256 of its normalised text + "'".
std::string script_hash_source(std::string_view script);

// One Brotli stream (RFC 7932) with a 22-bit window; quality 0..11. Errors: "brotli compression failed".
std::expected<std::string, std::string> brotli_compress(std::string_view bytes, int quality);

// The packed table: distinct streams, entries pointing at them, the script hashes and the pages.
struct Pack {
    struct Entry {
        std::string path;
        std::size_t stream = 0;  // index into streams
        std::size_t plain_size = 0;
    };
    std::vector<std::string> streams;        // each a Brotli stream; identical contents appear once
    std::vector<Entry> entries;              // sorted by path
    std::vector<std::string> script_hashes;  // one per ".js" file, sorted by text
    std::vector<std::string> pages;          // every ".html" path, sorted
};

// Packs files given in any order; identical contents share one stream (compressed once).
std::expected<Pack, std::string> pack_files(std::vector<SourceFile> files, int quality);

// The C++ source that defines `tovik::shell::AssetTable::embedded()` over the pack. The same pack
// always gives the same text.
std::string table_source(const Pack& pack);

}  // namespace tovik::tools
