#include "platform/windows/input_win32.h"

#include <vector>

#include "platform/windows/win32_util.h"

namespace tovik::platform::windows_desktop {

std::expected<void, std::string> SendInputInput::send_keys(std::span<const KeyEvent> events) {
    std::vector<INPUT> inputs;
    inputs.reserve(events.size());
    for (const KeyEvent& e : events) {
        INPUT in{};
        in.type = INPUT_KEYBOARD;
        in.ki.wVk = e.vk;
        in.ki.dwFlags = e.up ? KEYEVENTF_KEYUP : 0;
        inputs.push_back(in);
    }
    if (inputs.empty()) return {};
    UINT sent = SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
    if (sent == 0) return std::unexpected("SendInput sent nothing (" + last_error_text() + ")");
    return {};
}

}  // namespace tovik::platform::windows_desktop
