#include "platform/platform.h"

#include <mutex>

namespace tovik::platform {

namespace {
// Never destroyed: threads that run until the process ends keep using the facilities.
Platform& installed() {
    static Platform* platform = new Platform();
    return *platform;
}
}  // namespace

Platform& current() { return installed(); }

void install(Platform platform) { installed() = std::move(platform); }

}  // namespace tovik::platform
