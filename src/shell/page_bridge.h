// The page-side bridge script (page_bridge.js), embedded when the program is built.
#pragma once

#include <string_view>

namespace tovik::shell {

// The script text, injected at document start into every page of ours. See page_bridge.js for the
// contract between the page, the transport and the host.
std::string_view page_bridge_script();

}  // namespace tovik::shell
