/*
 * Wraps libsodium's hashing, encoding and random functions so that they take and return
 * std::string. Hex and Base64 output is written into a buffer with room for the library's closing
 * NUL, which is then cut off. The UUID functions build on the random bytes, and those start the
 * library on first use.
 */
#include "core/crypto.h"

#include <cstdlib>
#include <mutex>

#include "core/log.h"

namespace tovik::core {

namespace {

// libsodium must be initialised once before its random functions are used; without a working random
// source nothing here can be trusted, so the program stops.
void ensure_sodium() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Only a negative result is a failure; 1 means that the library was already initialised.
        if (sodium_init() < 0) {
            log_line("crypto: libsodium could not start");
            std::abort();
        }
    });
}

const unsigned char* bytes_of(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

std::string encode(std::string_view bytes, int variant) {
    // The length includes the NUL and depends on the variant: one byte needs 5 with padding (4
    // characters and the NUL) but 3 without.
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), variant), '\0');
    sodium_bin2base64(out.data(), out.size(), bytes_of(bytes), bytes.size(), variant);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
}

}  // namespace

std::string hex_encode(std::string_view bytes) {
    // One byte more than the digits, since sodium_bin2hex also writes a NUL.
    std::string out(bytes.size() * 2 + 1, '\0');
    sodium_bin2hex(out.data(), out.size(), bytes_of(bytes), bytes.size());
    out.resize(bytes.size() * 2);
    return out;
}

std::string sha256_digest(std::string_view bytes) {
    std::string out(crypto_hash_sha256_BYTES, '\0');
    crypto_hash_sha256(reinterpret_cast<unsigned char*>(out.data()), bytes_of(bytes), bytes.size());
    return out;
}

std::string sha256_hex(std::string_view bytes) { return hex_encode(sha256_digest(bytes)); }

Sha256::Sha256() { crypto_hash_sha256_init(&state_); }

void Sha256::update(std::string_view bytes) { crypto_hash_sha256_update(&state_, bytes_of(bytes), bytes.size()); }

std::string Sha256::finish_hex() {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&state_, digest);
    // Finishing uses up the state, so it must be set up again before the next update.
    crypto_hash_sha256_init(&state_);
    return hex_encode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

std::string base64_encode(std::string_view bytes) { return encode(bytes, sodium_base64_VARIANT_ORIGINAL); }

std::string base64url_encode(std::string_view bytes) {
    return encode(bytes, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
}

std::expected<std::string, std::string> base64_decode(std::string_view text) {
    // Padded Base64 always comes in groups of four characters.
    if (text.size() % 4 != 0) return std::unexpected("invalid base64");
    // The most that the text can hold; padding makes the result shorter. "TQ==" reserves 3 bytes
    // and is cut to 1 below.
    std::string out(text.size() / 4 * 3, '\0');
    std::size_t length = 0;
    const char* end = nullptr;
    // With an end pointer given, the library stops at a character it can't read without calling
    // that an error, so the end is compared as well. No characters are set to be ignored, so
    // blanks fail. Empty text decodes to an empty string.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                          nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size()) {
        return std::unexpected("invalid base64");
    }
    out.resize(length);
    return out;
}

std::string random_bytes(std::size_t n) {
    ensure_sodium();
    std::string out(n, '\0');
    randombytes_buf(out.data(), n);
    return out;
}

std::string uuid_v4_bytes() {
    std::string b = random_bytes(16);
    // Keeps the low four bits and sets the high four to 4: 0xAB becomes 0x4B.
    b[6] = static_cast<char>((b[6] & 0x0F) | 0x40);  // version 4
    // Keeps the low six bits and sets the top two to binary 10: 0xFF becomes 0xBF.
    b[8] = static_cast<char>((b[8] & 0x3F) | 0x80);  // variant 10
    return b;
}

std::string uuid_v4() {
    const std::string hex = hex_encode(uuid_v4_bytes());
    std::string out;
    out.reserve(36);
    // The 32 digits are cut at 8, 12, 16 and 20, which with four hyphens makes 36 characters.
    out.append(hex, 0, 8).append(1, '-');
    out.append(hex, 8, 4).append(1, '-');
    out.append(hex, 12, 4).append(1, '-');
    out.append(hex, 16, 4).append(1, '-');
    out.append(hex, 20, 12);
    return out;
}

}  // namespace tovik::core
