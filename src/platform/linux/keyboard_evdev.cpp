/*
 * Reads key presses straight from the kernel's input devices and passes them to a handler on the
 * thread that called run(). One poll loop waits for the stop signal, for changes in the device
 * folder and for all open keyboards. Bytes from each keyboard go through its own stream decoder,
 * which yields the key transitions to deliver. Keyboards may come and go while the loop runs, and
 * losing the last one doesn't end it. Keys are only observed, so the swallow query goes unused.
 */
#include "platform/linux/keyboard_evdev.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/input.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <map>
#include <set>
#include <string_view>
#include <vector>

#include "core/log.h"
#include "platform/evdev_stream.h"
#include "platform/linux/input_uinput.h"

namespace tovik::platform::linux_desktop {

// The read buffer is sized in units of this constant, so it must match what the kernel writes.
static_assert(sizeof(input_event) == kInputEventSize, "input_event has the 64-bit layout");

namespace {

// Bit 30, for example, is bit 6 of byte 3.
bool bit_set(const std::uint8_t* bits, unsigned bit) { return (bits[bit / 8] >> (bit % 8)) & 1; }

// Opens a device that sends keys of a keyboard (letters and the space bar), else -1. Tovik's own typing
// device is left out: the paste keys it sends are no key presses of the user's.
int open_keyboard(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    char name[256] = {};
    if (::ioctl(fd, EVIOCGNAME(sizeof name - 1), name) >= 0 && std::string_view(name) == kUinputDeviceName) {
        ::close(fd);
        return -1;
    }
    std::uint8_t ev_bits[(EV_MAX + 8) / 8] = {};
    std::uint8_t key_bits[(KEY_MAX + 8) / 8] = {};
    // Other devices, such as mice and power buttons, also report EV_KEY, so the letter and the
    // space bar are tested too.
    if (::ioctl(fd, EVIOCGBIT(0, sizeof ev_bits), ev_bits) < 0 || !bit_set(ev_bits, EV_KEY) ||
        ::ioctl(fd, EVIOCGBIT(EV_KEY, sizeof key_bits), key_bits) < 0 || !bit_set(key_bits, KEY_A) ||
        !bit_set(key_bits, KEY_SPACE)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::vector<std::string> event_nodes(const std::string& folder) {
    std::vector<std::string> nodes;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return nodes;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.starts_with("event")) nodes.push_back(folder + "/" + name);
    }
    ::closedir(dir);
    return nodes;
}

// Asks the kernel which keys are down right now; a failed query gives an empty set.
std::set<std::uint16_t> held_keys(int fd) {
    std::set<std::uint16_t> held;
    std::uint8_t bits[(KEY_MAX + 8) / 8] = {};
    if (::ioctl(fd, EVIOCGKEY(sizeof bits), bits) < 0) return held;
    for (unsigned code = 0; code <= KEY_MAX; ++code)
        if (bit_set(bits, code)) held.insert(static_cast<std::uint16_t>(code));
    return held;
}

// The descriptor is not closed by a destructor: run() must close it before it drops an entry.
struct Device {
    int fd = -1;
    EvdevKeyStream stream;
};

}  // namespace

bool evdev_keyboard_readable(const std::string& folder) {
    for (const auto& node : event_nodes(folder)) {
        const int fd = open_keyboard(node);
        if (fd >= 0) {
            ::close(fd);
            return true;
        }
    }
    return false;
}

EvdevKeyboard::EvdevKeyboard(std::string folder)
    : folder_(std::move(folder)), wake_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

EvdevKeyboard::~EvdevKeyboard() {
    if (wake_fd_ >= 0) ::close(wake_fd_);
}

// Nothing reads the eventfd back, so it stays readable: a stop() before run() reaches its poll is
// not lost.
void EvdevKeyboard::stop() {
    const std::uint64_t one = 1;
    if (wake_fd_ >= 0) (void)!::write(wake_fd_, &one, sizeof one);
}

std::expected<void, std::string> EvdevKeyboard::run(KeyHandler on_key, SwallowQuery) {
    std::map<std::string, Device> devices;
    auto open_new = [&] {
        for (const auto& node : event_nodes(folder_)) {
            // A node already open keeps its descriptor and decoder state when the folder is
            // scanned again.
            if (devices.contains(node)) continue;
            const int fd = open_keyboard(node);
            if (fd >= 0) devices[node].fd = fd;
        }
    };
    open_new();
    if (devices.empty()) return std::unexpected(std::string("no keyboard in /dev/input can be read"));
    core::log_line("keyboard: reading " + std::to_string(devices.size()) + " keyboard(s) from /dev/input");
    // udev sets a new node's group after making it: both events may make it readable.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch >= 0) ::inotify_add_watch(watch, folder_.c_str(), IN_CREATE | IN_ATTRIB);
    auto deliver = [&](const std::vector<KeyTransition>& keys) {
        for (const auto& key : keys) on_key(key);
    };
    std::uint8_t buffer[kInputEventSize * 64];
    for (;;) {
        // Rebuilt on each pass because the set of devices changes. The first two slots are fixed,
        // so device i sits at i + 2. poll ignores a negative descriptor, so a failed watch only
        // turns off the detection of new keyboards.
        std::vector<pollfd> fds{{wake_fd_, POLLIN, 0}, {watch, POLLIN, 0}};
        // Remembers which node each slot belongs to: open_new() may insert into the map before the
        // slots are looked at, which would shift positions.
        std::vector<std::string> order;
        for (const auto& [node, device] : devices) {
            fds.push_back({device.fd, POLLIN, 0});
            order.push_back(node);
        }
        // After an interrupting signal all revents are still zero, so the pass does nothing and
        // the loop polls again.
        if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) break;
        if (fds[0].revents & POLLIN) break;
        if (fds[1].revents & POLLIN) {
            char events[4096];
            // The events only say that something changed; they are drained so that poll can sleep
            // again, and the folder is scanned instead.
            while (::read(watch, events, sizeof events) > 0) {
            }
            open_new();
        }
        for (std::size_t i = 0; i < order.size(); ++i) {
            if (!fds[i + 2].revents) continue;
            Device& device = devices[order[i]];
            bool gone = (fds[i + 2].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
            for (;;) {
                const ssize_t n = ::read(device.fd, buffer, sizeof buffer);
                if (n > 0) {
                    deliver(device.stream.feed({buffer, static_cast<std::size_t>(n)}));
                    // When the decoder reports that it lost track, the keys really held are read
                    // from the kernel to bring it back in step.
                    if (device.stream.needs_resync()) deliver(device.stream.resync(held_keys(device.fd)));
                    continue;
                }
                if (n < 0 && errno == EINTR) continue;
                // The queue is empty, which is the normal way out; the device stays open.
                if (n < 0 && errno == EAGAIN) break;
                gone = true;  // ENODEV: unplugged
                break;
            }
            if (gone) {
                // Keys held at the moment of unplugging will send no release of their own, so the
                // releases are delivered here. The erase comes last because device refers into the
                // map.
                deliver(device.stream.release_all());
                ::close(device.fd);
                devices.erase(order[i]);
            }
        }
    }
    for (auto& [node, device] : devices) ::close(device.fd);
    if (watch >= 0) ::close(watch);
    return {};
}

}  // namespace tovik::platform::linux_desktop
