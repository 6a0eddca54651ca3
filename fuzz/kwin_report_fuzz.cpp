// KWin's script's report of the active window (arrives over the session bus).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/kwin_report.h"

// Parses the bytes as a report and aborts if its active window has a negative pid or a non-finite
// coordinate or size; a pid of 0 passes, and so does a report without an active window.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tovik::platform;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (auto report = parse_kwin_report(bytes); report && report->active) {
        const KwinWindow& w = *report->active;
        if (w.pid < 0 || !std::isfinite(w.x) || !std::isfinite(w.y) || !std::isfinite(w.width) ||
            !std::isfinite(w.height))
            std::abort();
    }
    return 0;
}
