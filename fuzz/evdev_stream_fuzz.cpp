// A keyboard's input_event stream, in pieces: every transition is a known key, and a key goes up only
// after it went down.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>

#include "platform/evdev_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tovik::platform;
    if (size == 0) return 0;
    EvdevKeyStream stream;
    std::set<std::uint32_t> down;
    const std::size_t piece = 1 + data[0] % 64;
    auto check = [&](const std::vector<KeyTransition>& keys) {
        for (const auto& key : keys) {
            if (vk_of_linux_key(static_cast<std::uint16_t>(key.scan)) != key.vk || key.vk == 0) std::abort();
            if (key.down ? !down.insert(key.scan).second : down.erase(key.scan) == 0) std::abort();
        }
    };
    for (std::size_t at = 1; at < size; at += piece) {
        const std::size_t n = std::min(piece, size - at);
        check(stream.feed({data + at, n}));
        if (stream.needs_resync()) check(stream.resync({}));
    }
    check(stream.release_all());
    if (!down.empty()) std::abort();
    return 0;
}
