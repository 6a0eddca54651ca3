// Open at login: the per-user entry that starts Tovik when the user logs in.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace tovik::platform {

class Autostart {
public:
    virtual ~Autostart() = default;
    // Whether Tovik is registered to start at login.
    virtual std::expected<bool, std::string> is_registered() = 0;
    // Registers (again) with these launch arguments after the program's path.
    virtual std::expected<void, std::string> enable(const std::vector<std::string>& args) = 0;
    virtual std::expected<void, std::string> disable() = 0;
    // The user's own switch outside Tovik (the desktop's startup-apps setting): true when the user
    // switched the entry off, false when not; none when it can't be read (which counts as on).
    virtual std::optional<bool> switched_off_by_user() = 0;
};

}  // namespace tovik::platform
