#include "platform/platform.h"

#include <mutex>

namespace tovik::platform {

namespace {
Platform g_platform;
}

Platform& current() { return g_platform; }

void install(Platform platform) { g_platform = std::move(platform); }

}  // namespace tovik::platform
