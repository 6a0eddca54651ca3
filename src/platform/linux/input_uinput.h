// Synthetic key presses through /dev/uinput, where the user made it writable (a udev rule giving their
// group the device is their consent): one long-lived virtual keyboard the kernel hands to every desktop.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "platform/input.h"

namespace tovik::platform::linux_desktop {

// The name of the device Tovik makes (the keyboard reader leaves it out).
inline constexpr std::string_view kUinputDeviceName = "Tovik virtual keyboard";

// Whether `path` can be opened for writing.
bool uinput_writable(const std::string& path = "/dev/uinput");

// Thread-safe. The device is made by the first call (or by make_device()) and kept for the process's
// life: a device made per batch loses its first keys while the desktop is still taking it in.
// Errors: "Tovik can't use /dev/uinput" and the reason.
class UinputInput : public Input {
public:
    explicit UinputInput(std::string path = "/dev/uinput") : path_(std::move(path)) {}
    ~UinputInput() override;
    std::expected<void, std::string> make_device();
    std::expected<void, std::string> send_keys(std::span<const KeyEvent> events) override;

private:
    std::expected<void, std::string> make_device_locked();
    std::string path_;
    std::mutex mutex_;
    int fd_ = -1;
};

}  // namespace tovik::platform::linux_desktop
