// The CTC model's tokens.txt reader: any bytes give a vocabulary no longer than the text has lines, or
// one of its two errors.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/text.h"
#include "dictation/ctc.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tovik;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto vocab = dictation::read_ctc_tokens(text);
    if (vocab) {
        if (vocab->size() < 2 || vocab->size() > core::text_lines(text).size()) std::abort();
    } else if (vocab.error() != "bad tokens.txt" && vocab.error() != "empty tokens.txt") {
        std::abort();
    }
    return 0;
}
