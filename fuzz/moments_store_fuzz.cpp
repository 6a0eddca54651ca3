// moments.json's reader: whatever reads is written back and reads again as the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "moments/moment_store.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tovik;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto stored = moments::read_stored(bytes);
    if (!stored) return 0;
    auto again = moments::read_stored(moments::write_stored(*stored));
    if (!again || again->items != stored->items || again->lastScan != stored->lastScan) std::abort();
    return 0;
}
