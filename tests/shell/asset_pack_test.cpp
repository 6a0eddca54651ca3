/*
 * Tests the packer that turns a folder of UI files into the source text of the asset table. The
 * stages run in order: collect_files() reads the folder into keyed files, pack_files() sorts,
 * compresses and deduplicates them, and table_source() writes the result out as C++. Packed
 * streams are read back through the shell's AssetTable, which holds writer and reader to the same
 * format.
 */
#include "asset_pack.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "shell/assets.h"
#include "support/test_support.h"

namespace tovik::tools {
namespace {

// Binary mode and writing by length keep CR LF pairs and NUL bytes as given. The stream closes on
// return, so collect_files() sees the complete file.
void write_file(const std::filesystem::path& path, std::string_view bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Replaced text is not scanned again: CR CR LF keeps its first CR and turns the remaining pair
// into LF, and the CR LF that results stays.
TEST(AssetPackLineEnds, OnlyCrLfPairsBecomeLf) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"", ""},           {"a\nb", "a\nb"},     {"a\r\nb\r\n", "a\nb\n"}, {"a\rb", "a\rb"},
        {"\r\r\n", "\r\n"}, {"\r\n\r\n", "\n\n"}, {"end\r", "end\r"},       {"\n\r", "\n\r"},
    };
    for (const auto& c : cases) EXPECT_EQ(normalise_line_ends(c.in), c.out) << c.in;
}

TEST(AssetPackScriptHash, KnownDigestsAndCrLfNormalised) {
    // SHA-256 of the empty text and of "abc" in standard Base64.
    EXPECT_EQ(script_hash_source(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
    EXPECT_EQ(script_hash_source("abc"), "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
    // SHA-256 gives 32 bytes, which are 44 Base64 characters with padding; 7 for sha256- and 2 for
    // the quotes bring the source to 53.
    EXPECT_EQ(script_hash_source("abc").size(), 53u);
    // The hash is over the text with CR LF turned into LF; a script without CR hashes the same.
    EXPECT_EQ(script_hash_source("let a;\r\nlet b;\r\n"), script_hash_source("let a;\nlet b;\n"));
    EXPECT_NE(script_hash_source("let a;\rlet b;"), script_hash_source("let a;\nlet b;"));
}

TEST(AssetPackPack, DedupesSortsAndListsScriptsAndPages) {
    std::vector<SourceFile> files = {
        {"/licenses/b.txt", "same licence text"},
        {"/main.js", "run();\r\n"},
        {"/index.html", "<p>index</p>"},
        {"/Z.js", "z();\n"},
        {"/licenses/a.txt", "same licence text"},
        {"/chip.html", "<p>chip</p>"},
        {"/empty.bin", ""},
    };
    auto pack = pack_files(files, 5);
    ASSERT_TRUE(pack) << pack.error();

    std::vector<std::string> paths;
    for (const auto& e : pack->entries) paths.push_back(e.path);
    // Byte order puts capitals first, so /Z.js comes before /chip.html.
    const std::vector<std::string> sorted = {"/Z.js",           "/chip.html",      "/empty.bin", "/index.html",
                                             "/licenses/a.txt", "/licenses/b.txt", "/main.js"};
    EXPECT_EQ(paths, sorted);
    EXPECT_EQ(pack->streams.size(), 6u);  // the two licence texts share one stream
    EXPECT_EQ(pack->entries[4].stream, pack->entries[5].stream);
    EXPECT_EQ(pack->entries[4].plain_size, 17u);

    // main.js goes in with CR LF but is hashed with LF, while the read-back below expects its
    // original bytes: normalising affects the hash, not the stored file. The list is ordered by
    // hash text, not by path.
    std::vector<std::string> hashes = {script_hash_source("run();\n"), script_hash_source("z();\n")};
    std::sort(hashes.begin(), hashes.end());
    EXPECT_EQ(pack->script_hashes, hashes);
    EXPECT_EQ(pack->pages, (std::vector<std::string>{"/chip.html", "/index.html"}));

    // Every stream decompresses to its files' contents through the shell's table.
    std::vector<shell::AssetEntry> entries;
    // The table's entries refer to the bytes in pack->streams without owning them, so pack must
    // outlive table.
    for (const auto& e : pack->entries) entries.push_back({e.path, pack->streams[e.stream]});
    shell::AssetTable table(entries, {}, {});
    for (const auto& f : files) EXPECT_EQ(table.get_asset(f.path), f.bytes) << f.path;

    // Two files with one key are refused.
    files.push_back({"/main.js", "other"});
    EXPECT_FALSE(pack_files(files, 5));
}

TEST(AssetPackPack, SameInputGivesSameSource) {
    const std::vector<SourceFile> files = {{"/b.js", "b"}, {"/a.html", "<p>\"quoted\" \\ ?\?=</p>"}};
    auto first = pack_files(files, 11);
    auto second = pack_files({files.rbegin(), files.rend()}, 11);
    ASSERT_TRUE(first && second);
    const std::string text = table_source(*first);
    EXPECT_EQ(text, table_source(*second));
    EXPECT_NE(text.find("AssetTable::embedded()"), std::string::npos);
    EXPECT_NE(text.find("\"/a.html\""), std::string::npos);
    EXPECT_NE(text.find(script_hash_source("b")), std::string::npos);

    // An empty folder still gives a table (with empty lists).
    const std::string empty = table_source(Pack{});
    // C++ has no zero-length arrays, so an empty pack has to emit an empty span in place of a
    // kEntries array.
    EXPECT_NE(empty.find("std::span<const AssetEntry>()"), std::string::npos);
    EXPECT_EQ(empty.find("kEntries"), std::string::npos);
}

TEST(AssetPackCollect, KeysUseSlashesAndAreSorted) {
    test::TempDir dir;
    write_file(dir.path() / "index.html", "i");
    write_file(dir.path() / "fonts" / "Mono.ttf", std::string("\0\1\0\0\0", 5));
    write_file(dir.path() / "licenses" / "deep" / "a.txt", "a");
    // A directory without files adds no key, so the count below stays at three.
    std::filesystem::create_directories(dir.path() / "empty");
    auto files = collect_files(dir.path());
    ASSERT_TRUE(files) << files.error();
    ASSERT_EQ(files->size(), 3u);
    EXPECT_EQ((*files)[0].path, "/fonts/Mono.ttf");
    EXPECT_EQ((*files)[0].bytes, std::string("\0\1\0\0\0", 5));
    EXPECT_EQ((*files)[1].path, "/index.html");
    EXPECT_EQ((*files)[2].path, "/licenses/deep/a.txt");

    // A missing root, or a root that is itself a file, is an error and not an empty list, so a
    // mistyped folder does not turn into an empty pack.
    EXPECT_FALSE(collect_files(dir.path() / "missing"));
    EXPECT_FALSE(collect_files(dir.path() / "index.html"));
}

}  // namespace
}  // namespace tovik::tools
