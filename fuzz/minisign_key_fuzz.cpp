// A minisign public-key file as the build's updater settings carry it: the reader, then a check with a
// read key (it may fail, never read out of bounds).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "updater/minisign.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tovik;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto key = updater::read_minisign_public_key(text);
    if (!key) return 0;
    updater::MinisignSignature signature;
    signature.key_id = key->key_id;
    if (updater::verify_minisign(*key, signature, text)) std::abort();  // a zero signature verifies nothing
    return 0;
}
