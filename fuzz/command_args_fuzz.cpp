// A page command's arguments: every typed reader over every key the call carries.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_args.h"
#include "shell/bridge.h"

// Turns the input into a page call, moves its name and arguments into an InvokeCall and tries the
// readers on them. The results are dropped, so a run fails only by a crash, an escaped exception
// or a sanitizer report.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tovik;
    auto page_call = shell::read_page_call(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!page_call) return 0;
    app::InvokeCall call;
    call.name = page_call->name;
    call.args = std::move(page_call->args);
    // Starting with one fixed name gives the readers a round even when the arguments are empty;
    // {"a":1,"b":2} gives three rounds.
    std::vector<std::string> keys = {"missing"};
    for (const auto& [key, value] : call.args.items()) keys.push_back(key);
    for (const auto& key : keys) {
        (void)app::arg_text(call, key);
        (void)app::arg_u64(call, key);
        (void)app::arg_switch(call, key);
        (void)app::arg_opt_text(call, key);
        (void)app::arg_opt_switch(call, key);
        (void)app::arg_opt_u64(call, key);
        (void)app::arg_text_list(call, key);
        (void)app::arg_rect(call, key);
        (void)app::arg_rect_list(call, key);
        (void)app::arg_zib_list(call, key);
        (void)app::arg_config(call, key);
        (void)app::arg_json(call, key);
        (void)app::arg_opt_web(call, key);
    }
    return 0;
}
