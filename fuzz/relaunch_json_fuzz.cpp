// relaunch.json's reader: whatever reads is written back and reads again as the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "updater/state_files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tovik;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto relaunch = updater::read_relaunch(bytes);
    if (!relaunch) return 0;
    auto again = updater::read_relaunch(updater::write_relaunch(*relaunch));
    if (!again || !(*again == *relaunch)) std::abort();
    return 0;
}
