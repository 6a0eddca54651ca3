// The embedded pages and assets: looked up by exact path, Brotli-compressed, served with their policy.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tovik::shell {

// One embedded file: its key ("/index.html", "/fonts/SpaceMono-Bold.ttf") and its Brotli stream.
// Both point into the program's read-only data.
struct AssetEntry {
    std::string_view path;
    std::string_view stored;
};

// A content-security-policy source for an embedded script: "'sha256-<base64>'".
struct PolicyHash {
    enum class Kind { Script, Style };
    Kind kind = Kind::Script;
    std::string_view source;
};

// The placeholder that stored pages carry as the nonce of each inline style element; replaced by a
// fresh nonce on every load. It can occur nowhere else in a page.
inline constexpr std::string_view kStyleNoncePlaceholder = "__TOVIK_STYLE_NONCE__";
inline constexpr std::string_view kScriptNoncePlaceholder = "__TOVIK_SCRIPT_NONCE__";

// Read-only and shared without locks; every lookup decompresses into a new buffer.
class AssetTable {
public:
    AssetTable(std::span<const AssetEntry> entries, std::span<const PolicyHash> global_hashes,
               std::span<const std::string_view> pages);

    // The table generated from ui/ when the program was built.
    static const AssetTable& embedded();

    // The plain bytes of the file at exactly this key; none when the key is not in the table.
    std::optional<std::string> get_asset(std::string_view path) const;
    // Every entry, without decompression.
    std::span<const AssetEntry> iter_assets() const;
    // The global script hashes, then the page's own (none in this build).
    std::vector<PolicyHash> page_hashes(std::string_view page) const;

private:
    std::span<const AssetEntry> entries_;  // sorted by path
    std::span<const PolicyHash> global_hashes_;
    std::span<const std::string_view> pages_;
};

// A response for one request path.
struct ServedAsset {
    std::string body;
    std::string content_type;        // "text/html", "text/javascript", "text/css", "text/plain", ...
    std::optional<std::string> csp;  // the Content-Security-Policy header, pages only
};

// Looks the path up and, for a page, draws a fresh nonce for every placeholder and builds the page's
// policy from `base_policy` (the application configuration's). None when the path is not a key.
std::optional<ServedAsset> serve_asset(const AssetTable& table, std::string_view path, std::string_view base_policy);

}  // namespace tovik::shell
