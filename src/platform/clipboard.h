// The system clipboard: read and replace its text.
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>

namespace tovik::platform {

class Clipboard {
public:
    virtual ~Clipboard() = default;
    // The clipboard's text (UTF-8); none when it holds no text. Error text when the clipboard can't be
    // reached. Any thread.
    virtual std::expected<std::optional<std::string>, std::string> read_text() = 0;
    // Replaces the clipboard's content with the text (UTF-8). When this returns success, other programs
    // asking for the clipboard get this text. Error text when the clipboard can't be taken. Any thread.
    virtual std::expected<void, std::string> set_text(const std::string& text) = 0;
    // Waits until another program has read the text this program last set, at most `limit`. True when it
    // was read (also when it was read before the call); false on time-out or when the clipboard has
    // changed hands since. Any thread.
    virtual bool wait_until_read(std::chrono::milliseconds limit) = 0;
    // As set_text, with the text handed to the system whole at once where the system keeps a clipboard
    // of its own (Windows): it stays there when this program ends, however it ends, and its reads are
    // not followed there (wait_until_read answers false). For text the user keeps (their own text put back, a
    // copy). Any thread.
    virtual std::expected<void, std::string> set_text_rendered(const std::string& text) = 0;
    // Hands the system whatever the clipboard still owes from this program (a text offered by set_text
    // that no program has read yet), so it stays when the program ends. Bounded (about a second); called
    // on the ending thread before the process ends. Any thread.
    virtual void hand_over() = 0;
};

}  // namespace tovik::platform
