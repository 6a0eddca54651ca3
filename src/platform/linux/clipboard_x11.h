// The clipboard on an X11 desktop: the CLIPBOARD selection only (PRIMARY, the middle-click selection,
// is the user's and never touched), served from a thread of our own that owns its display connection.
#pragma once

#include <memory>

#include "platform/clipboard.h"

namespace tovik::platform::linux_desktop {

// Thread-safe. The thread "clipboard" starts on first use and answers other programs' requests for
// our text (targets TARGETS, UTF8_STRING, TEXT, text/plain;charset=utf-8 and STRING) until this
// object is destroyed; a text larger than the X server takes in one request is not handed out.
// Reading asks the owner for UTF8_STRING and waits at most 300 ms for the answer (incremental
// transfers at most 1 s). The text counts as read once a requestor has deleted the property it was
// handed in, as a program does after reading it. Errors: "no X display", "the clipboard's owner didn't answer",
// "couldn't take the clipboard", "the clipboard didn't answer".
class X11Clipboard : public Clipboard {
public:
    X11Clipboard();
    ~X11Clipboard() override;
    X11Clipboard(const X11Clipboard&) = delete;
    X11Clipboard& operator=(const X11Clipboard&) = delete;

    std::expected<std::optional<std::string>, std::string> read_text() override;
    std::expected<void, std::string> set_text(const std::string& text) override;
    bool wait_until_read(std::chrono::milliseconds limit) override;
    // X keeps no clipboard of its own: the text is served from here as set_text's is, and goes with the
    // program (a clipboard manager, where one runs, keeps it).
    std::expected<void, std::string> set_text_rendered(const std::string& text) override { return set_text(text); }
    void hand_over() override {}

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tovik::platform::linux_desktop
