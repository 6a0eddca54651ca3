// The settings sync's answer reader, with the first-sync join and the equality on what it reads: every
// value equals itself, and joining a value with itself as the local value gives no error.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "account/sync_exchange.h"
#include "core/json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tovik;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto value = core::json_from_slice(bytes);
    if (!value) return 0;
    const account::SyncAnswer answer = account::read_sync_answer(*value);
    for (const auto& [key, entry] : answer.entries) {
        if (!entry.value) continue;
        if (!account::json_values_equal(*entry.value, *entry.value)) std::abort();
        const core::Json joined = account::merge_synced_values(*entry.value, &*entry.value);
        if (!account::json_values_equal(joined, joined)) std::abort();
        if (entry.at) (void)account::sync_at_text(*entry.at);
    }
    if (!account::json_values_equal(*value, *value)) std::abort();
    return 0;
}
