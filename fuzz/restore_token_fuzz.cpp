// remote-desktop.json's reader: a handle that reads is written back and reads again as the same handle.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/portal_token.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tovik::platform;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto token = parse_restore_token(bytes);
    if (!token) return 0;
    if (token->empty() || token->size() > kMaxRestoreTokenBytes) std::abort();
    auto again = parse_restore_token(write_restore_token(*token));
    if (!again || *again != *token) std::abort();
    return 0;
}
