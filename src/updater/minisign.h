// Minisign public keys and signatures (Ed25519 on libsodium): reading the key and signature files and
// verifying bytes against them, in the plain ("Ed") and the pre-hashed ("ED", BLAKE2b-512) form.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace tovik::updater {

struct MinisignPublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
    bool prehashed = false;  // "ED": the signature is over the BLAKE2b-512 digest of the data
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;  // the text after "trusted comment: "
    std::array<std::uint8_t, 64> global_signature{};  // over signature bytes + trusted comment
};

// The text of a public-key file: an optional "untrusted comment: " line, then the Base64 key line.
// Errors: "invalid minisign public key: {reason}".
std::expected<MinisignPublicKey, std::string> read_minisign_public_key(std::string_view file_text);

// The text of a signature file: the untrusted comment line, the signature line, the "trusted
// comment: " line and the global signature line, read as `minisign -V` reads them: lines end at line
// feeds, a line's text stops at its first carriage return or NUL, and anything after the fourth line
// is ignored. Errors: "invalid minisign signature: {reason}".
std::expected<MinisignSignature, std::string> read_minisign_signature(std::string_view file_text);

// Checks the key id, the signature over the data and the global signature over the trusted comment.
// Errors: "the signature was made with another key (key id {hex})", "the signature does not match
// the data", "the trusted comment's signature does not match".
std::expected<void, std::string> verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature,
                                                 std::string_view data);

}  // namespace tovik::updater
