// A side window's page message (what the page says it draws) and the window shape made of it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "shell/page_shape.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tovik;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto read = shell::read_drawn_box(bytes);
    if (!read || !*read) return 0;
    constexpr int kWidth = 320;
    constexpr int kHeight = 44;
    int previous_bottom = 0;
    for (const auto& band : shell::drawn_shape(**read, kWidth, kHeight)) {
        // Every band lies in the window, is not empty, and follows the one before it.
        if (band.width <= 0 || band.height <= 0 || band.x < 0 || band.y < previous_bottom ||
            band.x + band.width > kWidth || band.y + band.height > kHeight)
            std::abort();
        previous_bottom = band.y + band.height;
    }
    return 0;
}
