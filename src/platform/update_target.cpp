/*
 * Builds the feed's lookup keys, the most specific first: linux-x86_64-deb, then linux-x86_64 for
 * the Debian row.
 */
#include "platform/update_target.h"

namespace tovik::platform {

std::vector<std::string> feed_platform_keys(const UpdateTarget& target) {
    const std::string os_arch = std::string(target.os) + "-" + std::string(target.arch);
    return {os_arch + "-" + std::string(target.bundle_type), os_arch};
}

}  // namespace tovik::platform
