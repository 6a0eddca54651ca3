// sway's layout tree (the IPC's GET_TREE answer): the focused window, if any, is one the tree holds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/sway_tree.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tovik::platform;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (auto window = focused_sway_window(bytes)) {
        if (window->pid <= 0) std::abort();
    }
    if (size >= 14) (void)sway_ipc_header(bytes.substr(0, 14));
    return 0;
}
