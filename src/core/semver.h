// Semantic Versioning 2.0.0 versions: the one reading and ordering of version texts in the program.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace tovik::core {

// Ordered by precedence (a pre-release sorts before its release); when that is equal, the build
// metadata breaks the tie (none sorts first, then identifier by identifier like pre-release).
struct SemVer {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::vector<std::string> pre;  // pre-release identifiers
    std::string build;             // build metadata, without its "+"
    // Only the canonical form is read: no leading "v", no blanks, no leading zeros in numbers.
    // Errors: "invalid version \"{text}\": {reason}".
    static std::expected<SemVer, std::string> parse(std::string_view text);
    // The canonical text ("1.2.3-beta.1+abc").
    std::string to_string() const;
    std::strong_ordering operator<=>(const SemVer& other) const;
    bool operator==(const SemVer& other) const { return (*this <=> other) == 0; }
};

}  // namespace tovik::core
