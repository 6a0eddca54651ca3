/*
 * Checks the byte format that carries a list of arguments between program starts. A frame is a
 * header holding the body length, then a body with the argument count and each argument as a
 * length and its bytes. The tests encode and decode whole frames, pin the exact layout, and feed
 * in damaged headers and bodies.
 */
#include "shell/instance_message.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tovik::shell {
namespace {

std::string u32(std::uint32_t v) {
    std::string out;
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return out;
}

TEST(InstanceMessage, RoundTrip) {
    // These cover no arguments, an empty argument, an embedded zero byte, and a length of 70000,
    // which does not fit in 16 bits.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"/usr/bin/tovik"},
        {"/usr/bin/tovik", "--background"},
        {"/usr/bin/tovik", "", "tovik://auth-callback/?code=\xC3\xA9", std::string("a\0b", 3)},
        {std::string(70000, 'x'), "y"},
    };
    for (const auto& args : cases) {
        const std::string frame = encode_instance_message(args);
        auto length = frame_body_length(frame.substr(0, kFrameHeaderBytes));
        ASSERT_TRUE(length);
        // The header counts the body alone, not its own bytes.
        ASSERT_EQ(*length, frame.size() - kFrameHeaderBytes);
        auto decoded = decode_instance_message(std::string_view(frame).substr(kFrameHeaderBytes));
        ASSERT_TRUE(decoded) << decoded.error();
        EXPECT_EQ(*decoded, args);
    }
}

TEST(InstanceMessage, FrameLayoutIsLittleEndianLengths) {
    // The body is 10 bytes: 4 for the count, 4 for the length and 2 for "ab".
    EXPECT_EQ(encode_instance_message({"ab"}), u32(10) + u32(1) + u32(2) + "ab");
}

TEST(InstanceMessage, BrokenHeadersAreRefused) {
    EXPECT_FALSE(frame_body_length(""));
    EXPECT_FALSE(frame_body_length("abc"));
    EXPECT_FALSE(frame_body_length(u32(kMaxMessageBytes + 1)));
    EXPECT_FALSE(frame_body_length(u32(0xFFFFFFFF)));
    EXPECT_EQ(frame_body_length(u32(kMaxMessageBytes)).value_or(0), kMaxMessageBytes);
}

TEST(InstanceMessage, BrokenBodiesAreRefused) {
    struct Case {
        std::string body;
        const char* error;
    };
    // The order of checks shows in the errors. An oversized body of zeros reads as count 0 with
    // trailing bytes, yet must report its length first.
    const Case cases[] = {
        {"", "truncated message"},
        {"\x01\x00\x00", "truncated message"},
        {u32(1), "truncated message"},
        {u32(1) + u32(5) + "abc", "truncated message"},
        {u32(1) + u32(0xFFFFFFFF) + "abc", "truncated message"},
        {u32(2) + u32(1) + "a", "truncated message"},
        {u32(1) + u32(1) + "ab", "trailing bytes in message"},
        {u32(0) + "x", "trailing bytes in message"},
        {u32(kMaxArguments + 1), "too many arguments"},
        {u32(0xFFFFFFFF), "too many arguments"},
        {std::string(kMaxMessageBytes + 1, '\0'), "message too long"},
    };
    for (const auto& c : cases) {
        auto decoded = decode_instance_message(c.body);
        ASSERT_FALSE(decoded) << c.error;
        EXPECT_EQ(decoded.error(), c.error);
    }
}

}  // namespace
}  // namespace tovik::shell
