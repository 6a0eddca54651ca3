// The version reader: a read version's canonical text is the text itself and reads as the same
// version; the order is reflexive and agrees with its reverse.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/semver.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tovik;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::size_t cut = text.find('\n');
    auto a = core::SemVer::parse(text.substr(0, cut));
    if (!a) return 0;
    if (a->to_string() != text.substr(0, cut)) std::abort();
    if ((*a <=> *a) != 0) std::abort();
    if (cut == std::string_view::npos) return 0;
    auto b = core::SemVer::parse(text.substr(cut + 1));
    if (!b) return 0;
    if ((*a < *b) != (*b > *a) || (*a == *b) != (*b == *a)) std::abort();
    return 0;
}
