// The second-start message: a start's arguments framed for the single-instance socket.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace tovik::shell {

// Frame: a 4-byte little-endian body length, then the body: a 4-byte little-endian argument count,
// then each argument as a 4-byte little-endian length and its bytes.
inline constexpr std::size_t kFrameHeaderBytes = 4;
// Bodies longer than this are refused (the reader never allocates more).
inline constexpr std::size_t kMaxMessageBytes = 1024 * 1024;
inline constexpr std::size_t kMaxArguments = 4096;

// Whether these arguments fit one message: no more than kMaxArguments, a body no longer than
// kMaxMessageBytes.
bool fits_instance_message(const std::vector<std::string>& args);

// The whole frame for these arguments. Arguments beyond the limits make it unreadable on the other
// side; callers send the process's own argument list.
std::string encode_instance_message(const std::vector<std::string>& args);

// The body length from the first four bytes of a frame; an error when it is over kMaxMessageBytes.
std::expected<std::size_t, std::string> frame_body_length(std::string_view header);

// Reads a body (the bytes after the header). Errors: "truncated message", "too many arguments",
// "trailing bytes in message".
std::expected<std::vector<std::string>, std::string> decode_instance_message(std::string_view body);

}  // namespace tovik::shell
