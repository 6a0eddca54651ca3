// The status record the pages read with `status`: facts gathered from every subsystem.
#pragma once

#include <string>

namespace tovik::app {

// Builds the AppStatus record at this moment, as compact JSON in its declared key order.
std::string build_status_json();

}  // namespace tovik::app
