// A minisign signature file as the feed carries it: the reader, then the check of a read signature
// against a fixed key and data (it may fail, never read out of bounds).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "updater/minisign.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tovik;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto signature = updater::read_minisign_signature(text);
    if (!signature) return 0;
    updater::MinisignPublicKey key;
    key.key_id = signature->key_id;  // the same id, so the check reaches the signature itself
    if (updater::verify_minisign(key, *signature, text)) std::abort();  // an all-zero key verifies nothing
    return 0;
}
