// Deep links among a start's arguments: the URL parser and the scheme check.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/deep_link.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tovik;
    const std::string text(reinterpret_cast<const char*>(data), size);
    auto link = app::deep_link_of({"tovik", text});
    if (link) {
        // The link handed on is a parsed URL of our scheme and reads as itself.
        if (link->size() < 6 || (*link)[5] != ':') std::abort();
        if (app::parse_url(*link) != link) std::abort();
    }
    return 0;
}
