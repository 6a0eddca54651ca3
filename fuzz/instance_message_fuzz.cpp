// The second-start message on the instance socket: header and body; a body that reads is encoded back
// to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "shell/instance_message.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tovik::shell;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (bytes.size() < kFrameHeaderBytes) return 0;
    auto length = frame_body_length(bytes.substr(0, kFrameHeaderBytes));
    if (length && *length > kMaxMessageBytes) std::abort();
    const std::string_view body = bytes.substr(kFrameHeaderBytes);
    auto args = decode_instance_message(body);
    if (!args) return 0;
    const std::string frame = encode_instance_message(*args);
    if (frame.substr(kFrameHeaderBytes) != body) std::abort();
    auto framed = frame_body_length(std::string_view(frame).substr(0, kFrameHeaderBytes));
    if (!framed || *framed != body.size()) std::abort();
    return 0;
}
