#include "shell/page_bridge.h"

namespace tovik::shell {

namespace {
// Generated from src/shell/page_bridge.js at configure time: `constexpr char kPageBridgeJs[] = R"...";`
#include "page_bridge_js.inc"
}  // namespace

std::string_view page_bridge_script() { return {kPageBridgeJs, sizeof(kPageBridgeJs) - 1}; }

}  // namespace tovik::shell
