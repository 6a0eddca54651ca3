/*
 * Checks the assets built into the program against the ui/ folder, then how serve_asset() turns a
 * stored file into a response. A request needs the exact path; its stream is decompressed, given a
 * content type and, for HTML pages, has its nonce placeholders replaced and the security policy
 * extended to match. The ui/ files are read while the tests run, so the embedded table must have
 * been packed from the same contents. Small hand-made tables cover cases beyond the real pages.
 */
#include "shell/assets.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "asset_pack.h"
#include "shell/app_context.h"

namespace tovik::shell {
namespace {

const std::filesystem::path kUi = TOVIK_UI_DIR;

// Binary mode keeps line ends intact for the byte-for-byte comparisons. A file that cannot be
// opened gives an empty string, so a wrong path shows up as a content mismatch.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Every file below ui/ by its key.
std::map<std::string, std::string> ui_files() {
    std::map<std::string, std::string> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(kUi)) {
        if (e.is_regular_file()) files["/" + e.path().lexically_relative(kUi).generic_string()] = read_file(e.path());
    }
    return files;
}

// Callers keep the result in a named string because an AssetEntry refers to the stored bytes
// without owning them.
std::string stored(std::string_view plain) { return tools::brotli_compress(plain, 5).value(); }

// Keys are compared as raw bytes. Case, backslashes, doubled slashes, dot segments and trailing
// characters are not normalised, and "/" is not mapped to the index page, so the caller has to
// supply the full key.
TEST(AssetTableEmbedded, FindsOnlyExactKeys) {
    const auto& table = AssetTable::embedded();
    struct Case {
        std::string_view path;
        bool found;
    };
    const Case cases[] = {
        {"/index.html", true}, {"/chip.html", true},    {"/notice.html", true},
        {"/main.js", true},    {"/Index.html", false},  {"/INDEX.HTML", false},
        {"index.html", false}, {"\\index.html", false}, {"/index.html/", false},
        {"/index.htm", false}, {"/index.html ", false}, {"", false},
        {"/", false},          {"//index.html", false}, {"/./index.html", false},
        {"/zzz", false},
    };
    for (const auto& c : cases) EXPECT_EQ(table.get_asset(c.path).has_value(), c.found) << c.path;
}

TEST(AssetTableEmbedded, HoldsEveryUiFileByteForByte) {
    const auto& table = AssetTable::embedded();
    const auto files = ui_files();
    ASSERT_EQ(table.iter_assets().size(), files.size());
    std::map<std::string, const char*> stream_of_contents;
    for (const auto& entry : table.iter_assets()) {
        const std::string path(entry.path);
        ASSERT_TRUE(files.contains(path)) << path;
        EXPECT_EQ(table.get_asset(path), files.at(path)) << path;
        // Identical contents point at one stored stream.
        auto [it, fresh] = stream_of_contents.try_emplace(files.at(path), entry.stored.data());
        if (!fresh) {
            // Both sides are const char*, and EXPECT_EQ compares such pointers by address, which
            // shows that the stream is shared and not merely equal.
            EXPECT_EQ(it->second, entry.stored.data()) << path;
        }
    }
    // Entries come sorted by path, so lookups can search them.
    const auto entries = table.iter_assets();
    EXPECT_TRUE(std::is_sorted(entries.begin(), entries.end(),
                               [](const AssetEntry& a, const AssetEntry& b) { return a.path < b.path; }));
}

TEST(AssetTableEmbedded, PagesCarryStyleNoncesAndNoInlineScripts) {
    for (const auto& [path, bytes] : ui_files()) {
        if (!path.ends_with(".html")) continue;
        EXPECT_EQ(bytes.find("<script>"), std::string::npos) << path;
        EXPECT_EQ(bytes.find(kScriptNoncePlaceholder), std::string::npos) << path;
        // Matches an inline handler such as onclick= after white space, but not content=. The
        // served script-src has no 'unsafe-inline', so a browser would refuse to run such a
        // handler.
        EXPECT_FALSE(std::regex_search(bytes, std::regex("\\son[a-z]+\\s*=", std::regex::icase))) << path;
        const bool has_style = bytes.find("<style") != std::string::npos;
        // Once style-src carries a nonce, browsers ignore its 'unsafe-inline', so a style element
        // needs the nonce attribute for its rules to apply. For a page without styles both sides
        // are false.
        EXPECT_EQ(has_style, bytes.find(std::string("<style nonce=\"") + std::string(kStyleNoncePlaceholder) + "\">") !=
                                 std::string::npos)
            << path;
    }
}

TEST(AssetTableEmbedded, GlobalHashesCoverEveryScript) {
    const auto& table = AssetTable::embedded();
    std::vector<std::string> expected;
    for (const auto& [path, bytes] : ui_files()) {
        if (path.ends_with(".js")) expected.push_back(tools::script_hash_source(bytes));
    }
    std::sort(expected.begin(), expected.end());
    ASSERT_FALSE(expected.empty());
    // The hashes are global: a script's own path and an unknown path get the same list as the
    // pages.
    for (std::string_view page : {"/chip.html", "/index.html", "/notice.html", "/not-a-page.html", "/main.js"}) {
        std::vector<std::string> got;
        for (const auto& h : table.page_hashes(page)) {
            EXPECT_EQ(h.kind, PolicyHash::Kind::Script);
            EXPECT_EQ(h.source.size(), 53u);
            got.emplace_back(h.source);
        }
        EXPECT_EQ(got, expected) << page;
    }
}

std::string script_src_of_embedded() {
    std::string s = "script-src 'self'";
    for (const auto& h : AssetTable::embedded().page_hashes("/index.html")) s += " " + std::string(h.source);
    return s;
}

TEST(ServeAsset, IndexPageGainsScriptHashesAndKeepsItsStyleSource) {
    auto served = serve_asset(AssetTable::embedded(), "/index.html", kContentSecurityPolicy);
    ASSERT_TRUE(served);
    EXPECT_EQ(served->content_type, "text/html");
    EXPECT_EQ(served->body, read_file(kUi / "index.html"));
    ASSERT_TRUE(served->csp);
    // The base policy has no script-src, so one is appended. It restates 'self' because browsers
    // stop consulting default-src for scripts once script-src exists.
    EXPECT_EQ(*served->csp, std::string(kContentSecurityPolicy) + "; " + script_src_of_embedded());
    // This page has no nonce placeholder, so style-src must stay as written; a nonce there would
    // make browsers ignore 'unsafe-inline'.
    EXPECT_NE(served->csp->find("; style-src 'self' 'unsafe-inline';"), std::string::npos);
}

TEST(ServeAsset, EachLoadOfAStylePageDrawsItsOwnNonce) {
    for (std::string_view page : {"/chip.html", "/notice.html"}) {
        std::set<std::string> nonces;
        for (int load = 0; load < 2; ++load) {
            auto served = serve_asset(AssetTable::embedded(), page, kContentSecurityPolicy);
            ASSERT_TRUE(served && served->csp);
            EXPECT_EQ(served->body.find(kStyleNoncePlaceholder), std::string::npos);
            std::smatch m;
            // The number captured here must reappear in the policy below, at the end of the
            // existing style-src; if the two differed, the browser would drop the page's styles.
            ASSERT_TRUE(std::regex_search(served->body, m, std::regex("<style nonce=\"([0-9]+)\">"))) << page;
            const std::string nonce = m[1];
            EXPECT_LE(nonce.size(), 20u);
            EXPECT_EQ(*served->csp, "default-src 'self'; style-src 'self' 'unsafe-inline' 'nonce-" + nonce +
                                        "'; font-src 'self'; img-src 'self' data:; " + script_src_of_embedded());
            nonces.insert(nonce);
        }
        EXPECT_EQ(nonces.size(), 2u) << page;
    }
}

TEST(ServeAsset, ScriptsAndMissingPaths) {
    auto served = serve_asset(AssetTable::embedded(), "/main.js", kContentSecurityPolicy);
    ASSERT_TRUE(served);
    EXPECT_EQ(served->content_type, "text/javascript");
    EXPECT_FALSE(served->csp);
    EXPECT_EQ(served->body, read_file(kUi / "main.js"));
    EXPECT_FALSE(serve_asset(AssetTable::embedded(), "/missing.html", kContentSecurityPolicy));
}

TEST(ServeAsset, ContentTypes) {
    const std::string sfnt("\0\1\0\0\0\x0c", 6);
    const std::string s_sfnt = stored(sfnt), s_text = stored("text"), s_short = stored(std::string("\0\1", 2));
    // The entries are listed in path order, the same order the embedded table keeps for its
    // lookups.
    const AssetEntry entries[] = {
        {"/a.css", s_text},       {"/b.js", s_text},  {"/c.html", s_text}, {"/d.txt", s_text}, {"/fonts/e.ttf", s_sfnt},
        {"/fonts/f.ttf", s_text}, {"/g.bin", s_sfnt}, {"/h.ttf", s_short}, {"/i", s_text},
    };
    const AssetTable table(entries, {}, {});
    struct Case {
        std::string_view path, type;
    };
    // The text extensions fix the type, but .ttf does not. The same six bytes give a font type
    // even under /g.bin, while text under a .ttf name, or just two bytes in /h.ttf, falls back to
    // application/octet-stream.
    const Case cases[] = {
        {"/a.css", "text/css"},
        {"/b.js", "text/javascript"},
        {"/c.html", "text/html"},
        {"/d.txt", "text/plain"},
        {"/fonts/e.ttf", "application/font-sfnt"},
        {"/fonts/f.ttf", "application/octet-stream"},  // not a font by its leading bytes
        {"/g.bin", "application/font-sfnt"},
        {"/h.ttf", "application/octet-stream"},
        {"/i", "application/octet-stream"},
    };
    for (const auto& c : cases) {
        auto served = serve_asset(table, c.path, kContentSecurityPolicy);
        ASSERT_TRUE(served) << c.path;
        EXPECT_EQ(served->content_type, c.type) << c.path;
        EXPECT_EQ(served->csp.has_value(), c.path.ends_with(".html")) << c.path;
    }
}

TEST(ServeAsset, BrokenStreamsAreNotServed) {
    // An empty stored stream is not the same as an empty file: it fails to decompress, as does one
    // short by two bytes or followed by an extra byte. get_asset() then gives no value in place of
    // partial text.
    const std::string good = stored("some text that is long enough to matter, some text, some text");
    const std::string truncated = good.substr(0, good.size() - 2);
    const std::string trailing = good + "x";
    const std::string garbage = "\xff\xff\xff\xff";
    const AssetEntry entries[] = {{"/a.txt", ""}, {"/b.txt", truncated}, {"/c.txt", trailing}, {"/d.txt", garbage}};
    const AssetTable table(entries, {}, {});
    for (const auto& e : entries) {
        EXPECT_FALSE(table.get_asset(e.path)) << e.path;
        EXPECT_FALSE(serve_asset(table, e.path, kContentSecurityPolicy)) << e.path;
    }
}

TEST(ServeAsset, PolicyGainsDirectivesOnlyWhenSomethingIsAdded) {
    const std::string page = std::string("<script nonce=\"") + std::string(kScriptNoncePlaceholder) +
                             "\" src=\"/x.js\"></script><style nonce=\"" + std::string(kStyleNoncePlaceholder) +
                             "\"></style><style nonce=\"" + std::string(kStyleNoncePlaceholder) + "\"></style>";
    const std::string s_page = stored(page), s_plain = stored("<p>plain</p>");
    const AssetEntry entries[] = {{"/p.html", s_page}, {"/q.html", s_plain}};
    const PolicyHash hashes[] = {{PolicyHash::Kind::Script, "'sha256-A'"}, {PolicyHash::Kind::Style, "'sha256-B'"}};
    const AssetTable with_hashes(entries, hashes, {});
    const AssetTable without_hashes(entries, {}, {});

    // Nothing to add: the base policy comes back as written, re-joined by "; ".
    auto plain = serve_asset(without_hashes, "/q.html", "default-src 'none' ;  img-src data:;");
    ASSERT_TRUE(plain && plain->csp);
    EXPECT_EQ(*plain->csp, "default-src 'none'; img-src data:");

    // Directive names match without regard to case, so STYLE-SRC is extended in place with its
    // spelling kept, and no second style-src is added.
    auto served = serve_asset(with_hashes, "/p.html", "default-src 'none'; STYLE-SRC 'SELF' https:");
    ASSERT_TRUE(served && served->csp);
    std::smatch m;
    const std::regex nonces("<script nonce=\"([0-9]+)\".*<style nonce=\"([0-9]+)\"></style><style nonce=\"([0-9]+)\">");
    ASSERT_TRUE(std::regex_search(served->body, m, nonces)) << served->body;
    // The two style placeholders draw separate numbers, so the policy has to list both, in page
    // order and ahead of the hash.
    EXPECT_NE(m[2], m[3]);
    EXPECT_EQ(*served->csp, "default-src 'none'; STYLE-SRC 'SELF' https: 'nonce-" + m[2].str() + "' 'nonce-" +
                                m[3].str() + "' 'sha256-B'; script-src 'self' 'nonce-" + m[1].str() + "' 'sha256-A'");

    // No policy at all: both directives are created.
    auto bare = serve_asset(with_hashes, "/q.html", "");
    ASSERT_TRUE(bare && bare->csp);
    EXPECT_EQ(*bare->csp, "script-src 'self' 'sha256-A'; style-src 'self' 'sha256-B'");
}

}  // namespace
}  // namespace tovik::shell
