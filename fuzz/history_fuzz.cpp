// history.jsonl's reader: the file's bytes (line splitting, UTF-8, line limit) and one record line;
// every record that reads is written back and reads again as the same record, and the direct writer
// gives the JSON writer's own text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "history/history.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tovik;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto text = history::read_history_text(bytes);
    for (const auto& zib : text.zibs) {
        auto again = history::read_zib_line(history::write_zib(zib));
        if (!again || !(*again == zib)) std::abort();
        if (history::write_zib(zib) != tovik::core::json_compact(history::zib_to_json(zib))) std::abort();
    }
    if (text.zibs.empty() && !text.unreadable_lines && !bytes.empty())
        std::abort();  // every line either reads or is reported
    (void)history::read_zib_line(bytes);
    return 0;
}
