// Digests, Base64, random bytes and UUIDs (libsodium).
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include <sodium.h>

namespace tovik::core {

// SHA-256 of bytes as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);
// SHA-256 of bytes as its 32 raw bytes.
std::string sha256_digest(std::string_view bytes);

// SHA-256 over data given piece by piece (large files). Not thread-safe; one owner.
class Sha256 {
public:
    Sha256();
    void update(std::string_view bytes);
    // The digest of everything given since construction or the last finish; the object then starts over.
    std::string finish_hex();

private:
    crypto_hash_sha256_state state_;
};

// SHA-256 of a whole file as 64 lower-case hexadecimal digits, read in 1 MiB pieces; the error is the
// errno code of the open or read that failed.
std::expected<std::string, int> sha256_file_hex(const std::filesystem::path& path);

// Lower-case hexadecimal spelling of bytes, two digits per byte.
std::string hex_encode(std::string_view bytes);

// Standard Base64 (RFC 4648 section 4) with "=" padding.
std::string base64_encode(std::string_view bytes);
// Reads standard Base64 with its padding; anything else (other characters, blanks, missing or extra
// padding, non-zero trailing bits) gives "invalid base64".
std::expected<std::string, std::string> base64_decode(std::string_view text);
// The URL- and file-name-safe alphabet (RFC 4648 section 5) without padding.
std::string base64url_encode(std::string_view bytes);

// n bytes from the system's secure random source.
std::string random_bytes(std::size_t n);

// The 16 bytes of a random version-4 UUID (RFC 4122 version and variant bits set; 122 random bits).
std::string uuid_v4_bytes();
// A random version-4 UUID: 36 characters, lower-case hex in groups 8-4-4-4-12 joined by hyphens.
std::string uuid_v4();

}  // namespace tovik::core
