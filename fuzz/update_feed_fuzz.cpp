// The update feed's answer: the feed document reader, then the choice of installer and the version test
// against a running version, as a check does with a readable answer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/json.h"
#include "core/semver.h"
#include "updater/feed.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tovik;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto feed = updater::read_feed_document(text);
    if (!feed) return 0;
    // A read version is a semantic version in its canonical text.
    auto again = core::SemVer::parse(feed->version.to_string());
    if (!again || !(*again == feed->version)) std::abort();
    auto raw = core::json_from_slice(text);
    if (!raw) std::abort();  // a readable feed is readable JSON
    const updater::UpdaterSettings settings{{"https://updates.example/feed"}, "key", "passive"};
    for (const char* running : {"0.0.0", "0.2.1"}) {
        auto judged = updater::judge_feed(*feed, *raw, settings, running);
        if (judged && *judged && (*judged)->version.empty()) std::abort();
    }
    return 0;
}
