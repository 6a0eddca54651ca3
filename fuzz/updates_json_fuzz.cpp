// updates.json's reader: whatever reads is written back and reads again as the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "updater/state_files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tovik;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto saved = updater::read_saved(bytes);
    if (!saved) return 0;
    auto again = updater::read_saved(updater::write_saved(*saved));
    if (!again || !(*again == *saved)) std::abort();
    return 0;
}
