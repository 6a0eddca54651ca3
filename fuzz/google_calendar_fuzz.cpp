// Google's Calendar and Tasks answers: the event rules and the done task ids.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/json.h"
#include "google/calendar.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tovik;
    const std::string text(reinterpret_cast<const char*>(data), size);
    auto answer = core::json_from_slice(text);
    if (!answer) return 0;
    const auto events = google::events_from_answer(*answer);
    const auto ids = google::done_task_ids(*answer);
    // Every element yields at most one event and one id.
    const std::size_t items = answer->is_object() && answer->contains("items") && (*answer)["items"].is_array()
                                  ? (*answer)["items"].size()
                                  : 0;
    if (events.size() > items || ids.size() > items) std::abort();
    return 0;
}
