/*
 * Turns a batch of key events into one array of SendInput records and sends it in a single call.
 * The modifiers held at that moment and the front window's keyboard layout are read first, then
 * input_records wraps the events in releases and presses of those modifiers. An empty batch sends
 * nothing and counts as success.
 */
#include "platform/windows/input_win32.h"

#include "platform/key_codes.h"
#include "platform/windows/win32_util.h"

namespace tovik::platform::windows_desktop {

namespace {

INPUT key_record(std::uint16_t vk, bool up, HKL layout) {
    INPUT in{};
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = vk;
    // MAPVK_VK_TO_VSC_EX: the scan code with 0xE0 (or 0xE1) in the high byte for an extended key.
    const UINT scan = MapVirtualKeyExW(vk, MAPVK_VK_TO_VSC_EX, layout);
    // The prefix byte doesn't fit the record's scan code and travels as the extended flag: Right
    // Ctrl (0xA3) maps to 0xE01D, which becomes 0x1D plus KEYEVENTF_EXTENDEDKEY.
    in.ki.wScan = static_cast<WORD>(scan & 0xFF);
    in.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    if ((scan & 0xFF00) == 0xE000 || (scan & 0xFF00) == 0xE100) in.ki.dwFlags |= KEYEVENTF_EXTENDEDKEY;
    return in;
}

bool opens_a_menu(std::uint16_t vk) { return vk == 0xA4 || vk == 0xA5 || vk == 0x5B || vk == 0x5C; }

}  // namespace

std::vector<std::uint16_t> held_modifiers() {
    std::vector<std::uint16_t> held;
    for (std::uint16_t vk : kModifierKeys) {
        // The high bit means down now; the low bit, a press since an earlier call, is ignored.
        if (GetAsyncKeyState(vk) & 0x8000) held.push_back(vk);
    }
    return held;
}

std::vector<INPUT> input_records(std::span<const KeyEvent> events, std::span<const std::uint16_t> held, HKL layout) {
    std::vector<INPUT> inputs;
    if (events.empty()) return inputs;
    // The marker key alone (the engine's mask for a lone Alt release) combines with nothing.
    bool only_marker = true;
    for (const KeyEvent& e : events) only_marker = only_marker && e.vk == kKeyMarker;
    if (only_marker) held = {};
    bool menu_keys = false;
    for (std::uint16_t vk : held) menu_keys = menu_keys || opens_a_menu(vk);
    const auto tap_marker = [&] {
        inputs.push_back(key_record(static_cast<std::uint16_t>(kKeyMarker), false, layout));
        inputs.push_back(key_record(static_cast<std::uint16_t>(kKeyMarker), true, layout));
    };
    // With Left Alt held, a four-event Ctrl+V becomes ten records: marker down and up, Alt up, the
    // four events, Alt down, marker down and up. With only Shift held there are six, without
    // markers.
    if (menu_keys) tap_marker();
    for (std::uint16_t vk : held) inputs.push_back(key_record(vk, true, layout));
    for (const KeyEvent& e : events) inputs.push_back(key_record(e.vk, e.up, layout));
    for (std::uint16_t vk : held) inputs.push_back(key_record(vk, false, layout));
    if (menu_keys) tap_marker();
    return inputs;
}

std::expected<void, std::string> SendInputInput::send_keys(std::span<const KeyEvent> events) {
    HWND front = GetForegroundWindow();
    // Layouts belong to threads, so the receiving window's thread is asked; without a front
    // window, 0 selects the calling thread's layout.
    const HKL layout = GetKeyboardLayout(front ? GetWindowThreadProcessId(front, nullptr) : 0);
    const std::vector<std::uint16_t> held = held_modifiers();
    std::vector<INPUT> inputs = input_records(events, held, layout);
    if (inputs.empty()) return {};
    UINT sent = SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
    if (sent == 0) return std::unexpected("SendInput sent nothing (" + last_error_text() + ")");
    return {};
}

}  // namespace tovik::platform::windows_desktop
