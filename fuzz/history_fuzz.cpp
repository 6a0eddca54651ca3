// history.jsonl's reader: the file as a whole (line splitting, UTF-8, line limit) and each record;
// every record that reads is written back and reads again as the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/files.h"
#include "fuzz_support.h"
#include "tidy/history.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tovik::fuzz::use_private_data_folder();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tovik;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (!core::write_file(core::data_dir() / "history.jsonl", bytes)) std::abort();
    for (const auto& zib : tidy::load_history()) {
        auto again = tidy::read_zib_line(tidy::write_zib(zib));
        if (!again || !(*again == zib)) std::abort();
    }
    (void)tidy::read_zib_line(bytes);
    return 0;
}
