// The command layer: one invoke handler for every page command.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "app/app.h"
#include "core/json.h"

namespace tovik::app {

// What a page call gets back: a JSON result, or a rejection value (in practice a JSON string).
struct InvokeReply {
    bool ok = false;
    std::string json;  // compact JSON text of the result or of the rejection value
};

struct InvokeCall {
    std::string name;                           // matched whole and case-sensitively
    core::Json args = core::Json::object();     // the call's arguments object
    std::string window;                         // label of the calling window
    std::function<void(InvokeReply)> resolve;   // called once, perhaps later and from another thread
};

// Runs the named command. Returns false, without answering, when no command has that name; the caller
// (the shell) then rejects the call with command_not_found(name).
bool handle_invoke(const AppHandle& app, InvokeCall call);

// The shell's own rejection texts.
std::string command_not_found(std::string_view name);
std::string missing_argument(std::string_view command, std::string_view key);
std::string invalid_argument(std::string_view command, std::string_view key, std::string_view reason);

}  // namespace tovik::app
