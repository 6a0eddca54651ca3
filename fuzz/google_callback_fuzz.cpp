// The loopback port's request line: the query of its target and the callback pairs read from it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/text.h"
#include "google/connect.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tovik;
    const std::string line(reinterpret_cast<const char*>(data), size);
    const std::string query = google::callback_query_of(line);
    if (query.size() > line.size()) std::abort();
    for (const auto& [name, value] : google::parse_callback_query(query)) {
        // Names are taken as written; values are decoded into well-formed UTF-8.
        if (name.find('&') != std::string::npos || name.find('=') != std::string::npos) std::abort();
        if (!core::valid_utf8(value)) std::abort();
    }
    return 0;
}
