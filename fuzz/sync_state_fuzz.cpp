// sync.json's reader: whatever reads is written back and reads again as the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "account/sync_state.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tovik;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto state = account::read_sync_state(bytes);
    if (!state) return 0;
    auto again = account::read_sync_state(account::write_sync_state(*state));
    if (!again || !(*again == *state)) std::abort();
    return 0;
}
