// startup.json's reader: whatever reads is written back and reads again as the same notes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/startup_notes.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tovik;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto notes = app::parse_startup_notes(bytes);
    if (!notes) return 0;
    auto again = app::parse_startup_notes(app::write_startup_notes(*notes));
    if (!again || !(*again == *notes)) std::abort();
    return 0;
}
