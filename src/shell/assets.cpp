/*
 * Turns a request path into a response body, content type and, for pages, a content security
 * policy. serve_asset drives the work: the table finds and decompresses the entry, the type is
 * chosen, and for a page the nonce placeholders are replaced and the same nonces are written into
 * the policy. Body and policy therefore belong together and must come from the same call. The
 * table holds views only, so the arrays it was built from must outlive it.
 */
#include "shell/assets.h"

#include <algorithm>
#include <cstring>

#include <brotli/decode.h>

#include "core/crypto.h"

namespace tovik::shell {

namespace {

// The comparison is case-sensitive: "/index.HTML" does not count as a page and would get neither
// nonces nor a policy.
bool ends_with(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// Both end iterators are passed, so texts of different length compare unequal instead of being
// read past the end. Folding covers A to Z only and does not depend on the locale.
bool iequals_ascii(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

bool is_policy_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// Decompresses one whole Brotli stream into a new buffer; none when the stream is broken or truncated.
std::optional<std::string> brotli_decompress(std::string_view stored) {
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!state) return std::nullopt;
    std::string out;
    std::size_t avail_in = stored.size();
    auto next_in = reinterpret_cast<const uint8_t*>(stored.data());
    // Starting with this value makes the loop run at least once. Any other result ends it,
    // including a request for more input, which means the stream was cut short.
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        const std::size_t used = out.size();
        // Grows at least twofold each round. For 100 stored bytes the buffer is 656 bytes, then
        // 1312, then 2624. The added 256 keeps it from being empty even when nothing is stored.
        out.resize(std::max<std::size_t>(used * 2, used + 4 * stored.size() + 256));
        std::size_t avail_out = out.size() - used;
        // Taken again each round because resize may have moved the buffer; the input pointer and
        // count carry on from where the decoder stopped.
        auto next_out = reinterpret_cast<uint8_t*>(out.data() + used);
        result = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
        // Cuts off the unwritten tail, so the size is exactly the number of decoded bytes and the
        // next round appends at the right place.
        out.resize(out.size() - avail_out);
    }
    // Success also requires that the stream used all the stored bytes.
    const bool ok = result == BROTLI_DECODER_RESULT_SUCCESS && avail_in == 0;
    BrotliDecoderDestroyInstance(state);
    if (!ok) return std::nullopt;
    return out;
}

std::string content_type_of(std::string_view path, std::string_view body) {
    if (ends_with(path, ".html")) return "text/html";
    if (ends_with(path, ".js")) return "text/javascript";
    if (ends_with(path, ".css")) return "text/css";
    if (ends_with(path, ".txt")) return "text/plain";
    static constexpr char kSfnt[] = {0x00, 0x01, 0x00, 0x00, 0x00};
    // Fonts are recognised by their first bytes, not by extension. The size test comes first so
    // that memcmp never reads beyond a short body.
    if (body.size() >= sizeof kSfnt && std::memcmp(body.data(), kSfnt, sizeof kSfnt) == 0)
        return "application/font-sfnt";
    return "application/octet-stream";
}

// Eight random bytes are read as one integer and written in decimal. The result is 1 to 20 digits,
// so it needs no escaping in an HTML attribute or in the policy.
std::string fresh_nonce() {
    const std::string bytes = core::random_bytes(8);
    std::uint64_t n = 0;
    std::memcpy(&n, bytes.data(), sizeof n);
    return std::to_string(n);
}

// Replaces every occurrence of `placeholder` by its own fresh nonce; returns the nonces in page order.
std::vector<std::string> replace_with_nonces(std::string& text, std::string_view placeholder) {
    std::vector<std::string> nonces;
    std::string out;
    std::size_t from = 0;
    for (std::size_t at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, from)) {
        out.append(text, from, at - from);
        nonces.push_back(fresh_nonce());
        out += nonces.back();
        // The search resumes after the placeholder in the original text, so inserted nonces are
        // not scanned again.
        from = at + placeholder.size();
    }
    // Without a match the text has not been touched, and returning here avoids copying the whole
    // page.
    if (nonces.empty()) return nonces;
    out.append(text, from);
    text = std::move(out);
    return nonces;
}

struct Directive {
    std::string name;
    std::vector<std::string> sources;
};

std::vector<Directive> parse_policy(std::string_view policy) {
    std::vector<Directive> directives;
    std::size_t start = 0;
    // Splits at each semicolon: "a b; c" gives name "a" with source "b", then name "c" without
    // sources. After the last part, start is one past the size and the loop ends. Empty parts have
    // no name and are dropped, so a trailing semicolon adds no directive.
    while (start <= policy.size()) {
        std::size_t end = policy.find(';', start);
        if (end == std::string_view::npos) end = policy.size();
        const std::string_view part = policy.substr(start, end - start);
        Directive d;
        std::size_t i = 0;
        while (i < part.size()) {
            while (i < part.size() && is_policy_blank(part[i])) ++i;
            std::size_t j = i;
            while (j < part.size() && !is_policy_blank(part[j])) ++j;
            if (j > i) {
                if (d.name.empty()) {
                    d.name = std::string(part.substr(i, j - i));
                } else {
                    d.sources.emplace_back(part.substr(i, j - i));
                }
            }
            i = j;
        }
        if (!d.name.empty()) directives.push_back(std::move(d));
        start = end + 1;
    }
    return directives;
}

std::string serialise_policy(const std::vector<Directive>& directives) {
    std::string out;
    for (const auto& d : directives) {
        if (!out.empty()) out += "; ";
        out += d.name;
        for (const auto& s : d.sources) {
            out += ' ';
            out += s;
        }
    }
    return out;
}

// Adds nonces and hashes to one directive (created when missing), "'self'" first when absent.
// Leaves the policy unchanged when there is nothing to add.
void extend_directive(std::vector<Directive>& directives, std::string_view name, const std::vector<std::string>& nonces,
                      const std::vector<std::string_view>& hashes) {
    if (nonces.empty() && hashes.empty()) return;
    // Takes the first directive of that name, which is also the one browsers apply when a name is
    // repeated.
    auto it = std::find_if(directives.begin(), directives.end(),
                           [&](const Directive& d) { return iequals_ascii(d.name, name); });
    if (it == directives.end()) {
        directives.push_back({std::string(name), {}});
        // push_back may have moved the elements, so the iterator has to be taken again.
        it = directives.end() - 1;
    }
    auto& sources = it->sources;
    // A new script-src replaces the default-src fallback for scripts, so without 'self' the page's
    // own script files would be blocked. With nonce 7 and no hashes, a missing directive becomes
    // "script-src 'self' 'nonce-7'".
    if (std::none_of(sources.begin(), sources.end(), [](const std::string& s) { return iequals_ascii(s, "'self'"); })) {
        sources.emplace_back("'self'");
    }
    for (const auto& n : nonces) sources.push_back("'nonce-" + n + "'");
    for (const auto& h : hashes) sources.emplace_back(h);
}

}  // namespace

AssetTable::AssetTable(std::span<const AssetEntry> entries, std::span<const PolicyHash> global_hashes,
                       std::span<const std::string_view> pages)
    : entries_(entries), global_hashes_(global_hashes), pages_(pages) {}

std::optional<std::string> AssetTable::get_asset(std::string_view path) const {
    // Binary search works only while the entries are sorted by path; in an unsorted table,
    // existing files could go unfound. It yields the first path not less than the key, hence the
    // equality test that follows. A stream that fails to decompress gives none, just like an
    // unknown key.
    auto it = std::lower_bound(entries_.begin(), entries_.end(), path,
                               [](const AssetEntry& e, std::string_view key) { return e.path < key; });
    if (it == entries_.end() || it->path != path) return std::nullopt;
    return brotli_decompress(it->stored);
}

std::span<const AssetEntry> AssetTable::iter_assets() const { return entries_; }

std::vector<PolicyHash> AssetTable::page_hashes(std::string_view /*page*/) const {
    // No page has hashes of its own in this build: every page gets the global list.
    return {global_hashes_.begin(), global_hashes_.end()};
}

std::optional<ServedAsset> serve_asset(const AssetTable& table, std::string_view path, std::string_view base_policy) {
    auto body = table.get_asset(path);
    if (!body) return std::nullopt;
    ServedAsset served;
    served.content_type = content_type_of(path, *body);
    if (ends_with(path, ".html")) {
        // Nonces are drawn before the policy is built, because the policy must list exactly those
        // now in the body.
        const auto script_nonces = replace_with_nonces(*body, kScriptNoncePlaceholder);
        const auto style_nonces = replace_with_nonces(*body, kStyleNoncePlaceholder);
        std::vector<std::string_view> script_hashes, style_hashes;
        for (const auto& h : table.page_hashes(path)) {
            (h.kind == PolicyHash::Kind::Script ? script_hashes : style_hashes).push_back(h.source);
        }
        auto directives = parse_policy(base_policy);
        extend_directive(directives, "script-src", script_nonces, script_hashes);
        // Once style-src holds a nonce or hash, browsers that support them ignore 'unsafe-inline'
        // there, so a page's inline styles then need a match of their own.
        extend_directive(directives, "style-src", style_nonces, style_hashes);
        served.csp = serialise_policy(directives);
    }
    served.body = std::move(*body);
    return served;
}

}  // namespace tovik::shell
