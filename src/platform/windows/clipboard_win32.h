// The Windows clipboard: Unicode text, served by a window of our own so that we learn when another
// program reads what we put there.
#pragma once

#include <memory>

#include "platform/clipboard.h"

namespace tovik::platform::windows_desktop {

// Thread-safe. A thread "clipboard" with a message-only window starts with the object and runs every
// clipboard call, one at a time, until the object is destroyed. The clipboard is opened with retries
// (another program may hold it open for a moment): 20 tries 10 ms apart. Text is CF_UNICODETEXT.
// set_text offers the text by delayed rendering: Windows asks our window for it (WM_RENDERFORMAT) when
// a program reads it, which is when it counts as read if the asker is the process of the app that was in
// front when the text was set (or can't be told); a clipboard monitor's request (another process) and
// our own reads don't count. The text is marked for clipboard history and monitors to leave alone. What
// is still owed is handed over whole when our window goes (WM_RENDERALLFORMATS) and by hand_over (the
// process's end), so it stays on the clipboard after we end. set_text_rendered puts the text there whole
// at once.
// Errors: "the clipboard is held by another program (<system text>)", "couldn't take the clipboard
// (<system text>)", "the clipboard thread didn't start".
class Win32Clipboard : public Clipboard {
public:
    Win32Clipboard();
    ~Win32Clipboard() override;
    Win32Clipboard(const Win32Clipboard&) = delete;
    Win32Clipboard& operator=(const Win32Clipboard&) = delete;

    std::expected<std::optional<std::string>, std::string> read_text() override;
    std::expected<void, std::string> set_text(const std::string& text) override;
    bool wait_until_read(std::chrono::milliseconds limit) override;
    std::expected<void, std::string> set_text_rendered(const std::string& text) override;
    void hand_over() override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tovik::platform::windows_desktop
