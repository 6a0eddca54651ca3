// The page bridge's messages: the posted call text, the event names and URIs a page hands over, and the
// envelopes built from them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/json.h"
#include "shell/bridge.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tovik;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    (void)shell::valid_event_name(bytes);
    (void)shell::asset_path_of(bytes);
    auto call = shell::read_page_call(bytes);
    if (!call) return 0;
    if (!call->args.is_object()) std::abort();
    // What reads is passed on as JSON text that reads back as the same value.
    const std::string reply = shell::reply_envelope(true, core::json_compact(call->args));
    auto again = core::json_from_slice(reply);
    if (!again || (*again)["value"] != call->args) std::abort();
    (void)shell::event_object_json(call->name, 1, call->args);
    return 0;
}
