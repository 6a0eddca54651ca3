#include "platform/platform.h"

#include <mutex>

#include "core/files.h"
#include "core/tasks.h"

namespace tovik::platform {

namespace {
// Never destroyed: threads that run until the process ends keep using the facilities.
Platform& installed() {
    static Platform* platform = new Platform();
    return *platform;
}
}  // namespace

Platform& current() { return installed(); }

void install(Platform platform) {
    installed() = std::move(platform);
    core::set_app_data_source([]() -> std::optional<core::fs::path> {
        if (auto& folders = current().folders) return folders->app_data();
        return std::nullopt;
    });
    // What the clipboard still owes goes to the system before the process ends.
    core::set_before_process_end([] {
        if (auto clipboard = current().clipboard) clipboard->hand_over();
    });
}

}  // namespace tovik::platform
