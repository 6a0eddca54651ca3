// startup.json's reader: whatever reads is written back and reads again as the same notes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "startup/startup_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tovik;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto notes = startup::parse_startup_notes(bytes);
    if (!notes) return 0;
    auto again = startup::parse_startup_notes(startup::write_startup_notes(*notes));
    if (!again || !(*again == *notes)) std::abort();
    return 0;
}
