// Synthetic key presses on Windows: SendInput.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include <windows.h>

#include "platform/input.h"

namespace tovik::platform::windows_desktop {

// The modifier keys whose state a paste minds: Left/Right Shift, Ctrl, Alt and Windows.
inline constexpr std::uint16_t kModifierKeys[] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0x5B, 0x5C};

// The modifiers of kModifierKeys held down now (GetAsyncKeyState), in that order. Any thread.
std::vector<std::uint16_t> held_modifiers();

// The SendInput records of a batch. Each event carries its virtual-key code and the key's scan code in the
// keyboard layout `layout` (remote desktops, virtual machines and games read scan codes), extended keys
// marked as such. The modifiers in `held` are released before the events and pressed again after them,
// so the user's Alt or Shift still held from the talk key doesn't turn Ctrl+V into another shortcut;
// when Alt or Windows is among them, the unassigned key 0xE8 is tapped before their release and after
// their press, so that neither a lone Alt release (the menu bar) nor a lone Windows release (Start) is
// seen. A batch of the marker key 0xE8 alone is sent as it is. Time 0 and no extra information. Pure
// apart from the layout's lookup.
std::vector<INPUT> input_records(std::span<const KeyEvent> events, std::span<const std::uint16_t> held, HKL layout);

// All records of a batch (input_records with the modifiers held now and the layout of the window in
// front) in one SendInput call, so no real key lands between them.
class SendInputInput : public Input {
public:
    // Error: "SendInput sent nothing (<system text>)" when the system took none of the events (another
    // desktop in front, or a window of higher integrity).
    std::expected<void, std::string> send_keys(std::span<const KeyEvent> events) override;
};

}  // namespace tovik::platform::windows_desktop
