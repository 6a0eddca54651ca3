// The focused control on a Linux desktop through AT-SPI (atspi-2), asked from a thread of our own.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/focus.h"

namespace tovik::platform::linux_desktop {

// The kind of control of an AT-SPI role name (lower-case words; "-" and "_" read as blanks, e.g.
// "entry", "document web", "push button"); none for an empty role. A terminal's role is Edit.
std::optional<ControlKind> control_kind_of_role(std::string_view role);
// Whether the role name is a terminal's ("terminal").
bool is_terminal_role(std::string_view role);

// Thread-safe. The thread "atspi" starts at watch() or the first read, owns the AT-SPI connection
// (with a main context of its own), follows the "focused" state changes and caret moves that AT-SPI
// reports, and keeps the focused control's facts and caret extents current from them; a read whose
// process matches answers from those under a lock, in microseconds. Otherwise the thread serves the
// question: a caller waits at most `bound` (300 ms) and then gets none, the late answer being
// dropped. Each AT-SPI call is also cut off after the bound. The focused control is looked for in
// the applications whose process is `pid` (all when 0): the first object whose states hold "focused",
// found through the collection interface of each of its windows (active ones first), else by walking
// their trees; what is found is followed from then on. Once listening, the thread looks for the
// focused control in every application, as no event tells of a focus given before.
class AtspiFocusReader : public FocusReader {
public:
    explicit AtspiFocusReader(std::chrono::milliseconds bound = std::chrono::milliseconds(300));
    ~AtspiFocusReader() override;
    AtspiFocusReader(const AtspiFocusReader&) = delete;
    AtspiFocusReader& operator=(const AtspiFocusReader&) = delete;

    void watch() override;
    // Starts the thread if need be and waits at most `limit` until it listens to AT-SPI's events and
    // has looked for the focused control once; false when it didn't in time or can't start.
    bool wait_following(std::chrono::milliseconds limit);
    std::optional<FocusedControl> focused_control(int pid) override;
    std::optional<ScreenRect> window_caret() override { return std::nullopt; }

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tovik::platform::linux_desktop
