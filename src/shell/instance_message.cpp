/*
 * Packs an argument list into one length-prefixed byte string and takes it apart again. Encoding
 * writes every number least significant byte first, whatever the machine's own order. A reader
 * goes in two steps: frame_body_length checks the header, then decode_instance_message consumes
 * the body from the front and accepts it only when nothing is left over.
 */
#include "shell/instance_message.h"

namespace tovik::shell {

namespace {

void put_u32(std::string& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

std::uint32_t get_u32(std::string_view bytes) {
    std::uint32_t value = 0;
    // The cast to unsigned char comes first: where char is signed, a byte of 0x80 or more would
    // otherwise sign-extend and set all the higher bits.
    for (int i = 0; i < 4; ++i) value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << (8 * i);
    return value;
}

}  // namespace

bool fits_instance_message(const std::vector<std::string>& args) {
    if (args.size() > kMaxArguments) return false;
    std::size_t body = 4;
    for (const auto& arg : args) {
        // Counts as the encoder writes: {"a", "bc"} gives 4 + (4 + 1) + (4 + 2) = 15.
        body += 4 + arg.size();
        if (body > kMaxMessageBytes) return false;
    }
    return true;
}

std::string encode_instance_message(const std::vector<std::string>& args) {
    std::string body;
    put_u32(body, static_cast<std::uint32_t>(args.size()));
    for (const auto& arg : args) {
        put_u32(body, static_cast<std::uint32_t>(arg.size()));
        body += arg;
    }
    std::string frame;
    put_u32(frame, static_cast<std::uint32_t>(body.size()));
    return frame + body;
}

std::expected<std::size_t, std::string> frame_body_length(std::string_view header) {
    if (header.size() < kFrameHeaderBytes) return std::unexpected(std::string("truncated message"));
    const std::size_t length = get_u32(header);
    if (length > kMaxMessageBytes) return std::unexpected(std::string("message too long"));
    return length;
}

std::expected<std::vector<std::string>, std::string> decode_instance_message(std::string_view body) {
    if (body.size() > kMaxMessageBytes) return std::unexpected(std::string("message too long"));
    if (body.size() < 4) return std::unexpected(std::string("truncated message"));
    const std::size_t count = get_u32(body);
    body.remove_prefix(4);
    // Checked before reserve, so a count read from the message can't ask for a huge allocation.
    if (count > kMaxArguments) return std::unexpected(std::string("too many arguments"));
    std::vector<std::string> args;
    args.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        if (body.size() < 4) return std::unexpected(std::string("truncated message"));
        const std::size_t length = get_u32(body);
        body.remove_prefix(4);
        // substr would quietly shorten an argument that runs past the end, and remove_prefix
        // beyond the end is undefined.
        if (length > body.size()) return std::unexpected(std::string("truncated message"));
        args.emplace_back(body.substr(0, length));
        body.remove_prefix(length);
    }
    if (!body.empty()) return std::unexpected(std::string("trailing bytes in message"));
    return args;
}

}  // namespace tovik::shell
