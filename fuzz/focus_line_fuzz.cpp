// The focus helper's lines: what reads writes back as the same line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/focus_line.h"

// Tries the same bytes as an answer and then, independently, as a question, and aborts when a
// value that was read does not survive writing and reading again.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tovik::platform;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (auto answer = read_focus_answer(bytes)) {
        auto again = read_focus_answer(write_focus_answer(*answer));
        // Only the presence of control is compared here; its contents are covered by comparing the
        // two written lines below.
        if (!again || again->seq != answer->seq || again->control.has_value() != answer->control.has_value())
            std::abort();
        if (write_focus_answer(*again) != write_focus_answer(*answer)) std::abort();
    }
    if (auto question = read_focus_question(bytes)) {
        auto again = read_focus_question(write_focus_question(*question));
        if (!again || again->seq != question->seq || again->pid != question->pid) std::abort();
    }
    return 0;
}
