/*
 * Turns minisign key and signature text into fixed-size records and checks data against them with
 * libsodium. Both readers work alike: split the text into lines, decode the Base64, check the
 * decoded length and the algorithm letters, then copy fixed slices into the result.
 * verify_minisign takes the two records and stops at the first mismatch: key id, then the
 * signature over the data or its digest, then the global signature. Failures come back as text in
 * std::expected, and no state is kept here between calls.
 */
#include "updater/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <vector>

#include "core/crypto.h"
#include "core/text.h"

namespace tovik::updater {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

// The first `count` lines of a signature file as minisign reads them: each ends at a line feed (the
// last may end with the file), and its text stops at its first carriage return or NUL byte. Whatever
// follows the last of them is not read. Fewer lines when the file ends sooner.
std::vector<std::string_view> first_lines(std::string_view text, std::size_t count) {
    std::vector<std::string_view> lines;
    // An empty line in the middle counts as a line, but a final line feed adds none: with count 2,
    // "a\n" gives just "a", while "a\n\n" gives "a" and "".
    while (lines.size() < count && !text.empty()) {
        const std::size_t lf = text.find('\n');
        const std::string_view line = text.substr(0, lf);
        // The explicit length 2 keeps the NUL in the search set; built from the literal alone, the
        // view would end after "\r". When neither byte occurs, npos keeps the whole line.
        lines.push_back(line.substr(0, line.find_first_of(std::string_view("\r\0", 2))));
        if (lf == std::string_view::npos) break;
        text.remove_prefix(lf + 1);
    }
    return lines;
}

template <std::size_t N>
void copy_bytes(std::array<std::uint8_t, N>& to, std::string_view from) {
    // Reads N bytes without looking at from.size(), so callers check the decoded length first.
    std::copy_n(reinterpret_cast<const std::uint8_t*>(from.data()), N, to.begin());
}

}  // namespace

std::expected<MinisignPublicKey, std::string> read_minisign_public_key(std::string_view file_text) {
    auto fail = [](std::string_view reason) {
        return std::unexpected("invalid minisign public key: " + std::string(reason));
    };
    // A key file is read as minisign reads it: the comment line, the key line, nothing after them. The
    // key line alone (a setting) may be followed by empty lines only.
    std::string_view key_line;
    if (file_text.starts_with(kUntrusted)) {
        const auto lines = first_lines(file_text, 2);
        if (lines.size() != 2) return fail("expected one key line");
        key_line = lines[1];
    } else {
        // The pop loop leaves at least one line, so text of nothing but empty lines goes on to the
        // decoding and length checks instead of reaching front() on an empty list.
        auto lines = core::text_lines(file_text);
        while (lines.size() > 1 && lines.back().empty()) lines.pop_back();
        if (lines.size() != 1) return fail("expected one key line");
        key_line = lines.front();
    }
    auto bytes = core::base64_decode(key_line);
    if (!bytes) return fail(bytes.error());
    // 42 bytes: the algorithm in 0-1, the key id in 2-9, the key in 10-41. The slices below rely
    // on this exact length.
    if (bytes->size() != 2 + 8 + 32) return fail("wrong length");
    if (bytes->substr(0, 2) != "Ed") return fail("unsupported algorithm");
    MinisignPublicKey key;
    copy_bytes(key.key_id, std::string_view(*bytes).substr(2, 8));
    copy_bytes(key.key, std::string_view(*bytes).substr(10, 32));
    return key;
}

std::expected<MinisignSignature, std::string> read_minisign_signature(std::string_view file_text) {
    auto fail = [](std::string_view reason) {
        return std::unexpected("invalid minisign signature: " + std::string(reason));
    };
    const auto lines = first_lines(file_text, 4);
    if (lines.size() != 4) return fail("expected four lines");
    if (!lines[0].starts_with(kUntrusted)) return fail("the first line is not an untrusted comment");
    if (!lines[2].starts_with(kTrusted)) return fail("the third line is not a trusted comment");
    auto sig = core::base64_decode(lines[1]);
    if (!sig) return fail(sig.error());
    // 74 bytes: the algorithm in 0-1, the key id in 2-9, the Ed25519 signature in 10-73.
    if (sig->size() != 2 + 8 + 64) return fail("wrong signature length");
    MinisignSignature out;
    const std::string_view alg = std::string_view(*sig).substr(0, 2);
    // The two forms differ only in the case of the second letter, so the comparison must stay
    // case-sensitive; "Ed" leaves prehashed at false.
    if (alg == "ED") {
        out.prehashed = true;
    } else if (alg != "Ed") {
        return fail("unsupported algorithm");
    }
    copy_bytes(out.key_id, std::string_view(*sig).substr(2, 8));
    copy_bytes(out.signature, std::string_view(*sig).substr(10, 64));
    // Kept byte for byte after the prefix, without trimming, because verify_minisign feeds this
    // text to the global signature check and one changed space would make it fail.
    out.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
    auto global = core::base64_decode(lines[3]);
    if (!global) return fail(global.error());
    if (global->size() != 64) return fail("wrong global signature length");
    copy_bytes(out.global_signature, *global);
    return out;
}

std::expected<void, std::string> verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature,
                                                 std::string_view data) {
    // sodium_init returns 1 when the library is already initialised, so only a negative result is
    // a failure and repeated calls are fine.
    if (sodium_init() < 0) return std::unexpected(std::string("the signature check is not available"));
    if (signature.key_id != key.key_id) {
        // Key ids are shown as minisign shows them: the 8 bytes read as a little-endian number.
        std::string id(signature.key_id.rbegin(), signature.key_id.rend());
        std::string hex = core::hex_encode(id);
        std::transform(hex.begin(), hex.end(), hex.begin(), [](char c) { return c >= 'a' ? c - 32 : c; });
        return std::unexpected("the signature was made with another key (key id " + hex + ")");
    }
    std::string digest;
    std::string_view message = data;
    if (signature.prehashed) {
        // BYTES_MAX is 64, the BLAKE2b-512 size. The digest is unkeyed, and it is declared outside
        // this block because message still points into it during the check below.
        digest.resize(crypto_generichash_BYTES_MAX);
        crypto_generichash(reinterpret_cast<unsigned char*>(digest.data()), digest.size(),
                           reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr, 0);
        message = digest;
    }
    if (crypto_sign_verify_detached(signature.signature.data(), reinterpret_cast<const unsigned char*>(message.data()),
                                    message.size(), key.key.data()) != 0) {
        return std::unexpected(std::string("the signature does not match the data"));
    }
    // The global signature covers the 64 raw signature bytes followed directly by the comment
    // text, without the algorithm letters or key id. That ties the comment to this one signature.
    std::string global(signature.signature.begin(), signature.signature.end());
    global += signature.trusted_comment;
    if (crypto_sign_verify_detached(signature.global_signature.data(),
                                    reinterpret_cast<const unsigned char*>(global.data()), global.size(),
                                    key.key.data()) != 0) {
        return std::unexpected(std::string("the trusted comment's signature does not match"));
    }
    return {};
}

}  // namespace tovik::updater
