// The command layer: one invoke handler for every page command.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "app/app.h"
#include "app/command_args.h"
#include "core/json.h"

namespace tovik::app {

// Runs the named command. Returns false, without answering, when no command has that name; the caller
// (the shell) then rejects the call with command_not_found(name).
bool handle_invoke(const AppHandle& app, InvokeCall call);

}  // namespace tovik::app
