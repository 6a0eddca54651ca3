// The moments scan's reply parser: blocks hold only the five labels, and a moment built from a block
// names only scanned zibs and has a title without full stops or double quotes at its ends.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "moments/moments_scan.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tovik;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    static const std::vector<history::Zib> scanned = [] {
        std::vector<history::Zib> zibs(3);
        for (std::size_t i = 0; i < zibs.size(); ++i) zibs[i].id = "zib-" + std::to_string(i + 1);
        return zibs;
    }();
    std::vector<moments::Moment> built;
    for (const auto& block : moments::parse_moments_reply(bytes)) {
        if (block.empty()) std::abort();
        for (const auto& [label, value] : block) {
            if (label != "MOMENT" && label != "FACTS" && label != "WHY" && label != "KIND" && label != "FROM") std::abort();
        }
        moments::build_moment(block, scanned, built);
    }
    for (const auto& m : built) {
        if (m.id.size() != 36) std::abort();
        for (const auto& source : m.sources) {
            if (source != "zib-1" && source != "zib-2" && source != "zib-3") std::abort();
        }
        if (!m.title.empty() && (m.title.front() == '.' || m.title.front() == '"' || m.title.back() == '.' ||
                                 m.title.back() == '"'))
            std::abort();
    }
    return 0;
}
