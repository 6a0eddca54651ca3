// config.json's reader: the strict SAX reader and the store's second parse; whatever reads is written
// back and reads again as the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/json.h"
#include "settings/config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tovik;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto config = settings::read_config_json(bytes);
    auto value = core::json_from_slice(bytes);
    if (value) (void)settings::read_config_value(*value);
    if (!config) return 0;
    for (const std::string& text : {settings::write_config_pretty(*config), settings::write_config_compact(*config)}) {
        auto again = settings::read_config_json(text);
        if (!again || !(*again == *config)) std::abort();
    }
    return 0;
}
