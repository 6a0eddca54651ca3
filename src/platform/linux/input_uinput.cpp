/*
 * Types through a virtual keyboard that is created on first need and then reused. send_keys()
 * makes sure the device exists, turns the events into one run of encoded input records and writes
 * them to its descriptor. A mutex guards the descriptor, and the destructor removes the device.
 */
#include "platform/linux/input_uinput.h"

#include <fcntl.h>
#include <linux/uinput.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/evdev_stream.h"

namespace tovik::platform::linux_desktop {

namespace {

// Reads errno, so it must run before any other call can change it.
std::unexpected<std::string> failed(const char* what) {
    return std::unexpected(std::string("Tovik can't use /dev/uinput (") + what + ": " + std::strerror(errno) + ")");
}

}  // namespace

bool uinput_writable(const std::string& path) { return ::access(path.c_str(), W_OK) == 0; }

UinputInput::~UinputInput() {
    if (fd_ >= 0) {
        ::ioctl(fd_, UI_DEV_DESTROY);
        ::close(fd_);
    }
}

std::expected<void, std::string> UinputInput::make_device() {
    std::lock_guard lock(mutex_);
    return make_device_locked();
}

// The caller must hold mutex_, which can't be locked twice; that is why send_keys() doesn't go
// through make_device().
std::expected<void, std::string> UinputInput::make_device_locked() {
    if (fd_ >= 0) return {};
    const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return failed("open");
    bool ok = ::ioctl(fd, UI_SET_EVBIT, EV_KEY) == 0 && ::ioctl(fd, UI_SET_EVBIT, EV_SYN) == 0;
    // After a first failure the && skips the remaining ioctls, which keeps its errno for the
    // message.
    for (auto code : typeable_linux_keys()) ok = ok && ::ioctl(fd, UI_SET_KEYBIT, code) == 0;
    uinput_setup setup{};
    setup.id.bustype = BUS_VIRTUAL;
    setup.id.vendor = 0x1;
    setup.id.product = 0x1;
    kUinputDeviceName.copy(setup.name, UINPUT_MAX_NAME_SIZE - 1);
    ok = ok && ::ioctl(fd, UI_DEV_SETUP, &setup) == 0 && ::ioctl(fd, UI_DEV_CREATE) == 0;
    if (!ok) {
        // The message is built before close(), which could overwrite errno.
        auto error = failed("setup");
        ::close(fd);
        return error;
    }
    // Stored only after full success, so a failed setup is tried again on the next call.
    fd_ = fd;
    return {};
}

std::expected<void, std::string> UinputInput::send_keys(std::span<const KeyEvent> events) {
    std::lock_guard lock(mutex_);
    if (auto made = make_device_locked(); !made) return made;
    std::string bytes;
    for (const auto& record : uinput_records(events)) bytes += encode_input_record(record);
    std::size_t at = 0;
    while (at < bytes.size()) {
        const ssize_t n = ::write(fd_, bytes.data() + at, bytes.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return failed("write");
        at += static_cast<std::size_t>(n);
    }
    return {};
}

}  // namespace tovik::platform::linux_desktop
