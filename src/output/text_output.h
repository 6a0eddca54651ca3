// Putting a zib's text where the user wanted it (paste through the clipboard, or copy only), and the
// small questions about the application in front: its name, its rights, synthetic keys, settings pages.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "platform/clipboard.h"
#include "platform/foreground.h"
#include "platform/input.h"
#include "output/focus_inspection.h"

namespace tovik::output {

// The last component of a program path (UTF-8), split at the platform's separators ("/"; on Windows "\"
// and "/"); empty for an empty path or one that ends in a separator.
std::string exe_file_name(std::string_view path);

// The stem of a program file name: up to its last "."; the whole name when it has no ".", when that
// "." is its first character, or when it is ".."; "this app" for an empty name.
std::string exe_stem(std::string_view file_name);

// The display name of a process stem ("olk" -> "Outlook", "firefox-esr" -> "Firefox"); else the stem
// with its first character upper-cased ("mspaint" -> "Mspaint").
std::string app_display_name(std::string_view stem);

// The application of a window: exe is the program file's name (empty when unknown), name the display
// name of its stem (app_display_name: "Firefox" for firefox), title the window's title cut to 511
// characters.
ForegroundApp foreground_app_of(const platform::ForegroundWindow& window);

// The application in front; never fails.
ForegroundApp foreground_app();

// False when a paste into the application in front would be refused because it runs with higher
// rights than this program (or its rights can't be read), logging "paste: {exe} {reason}, so {blocker}
// would block the paste; copied instead" with the reason "runs as administrator" or "can't be
// checked" and the platform words' paste_blocker ("the system"; the Windows build: "Windows"). Also
// false when no key pastes the clipboard into it (xterm: its keys paste the middle-click selection),
// logging "paste: {exe} takes no paste from the clipboard; copied instead". True otherwise; elevation
// never stops a paste when this program runs elevated. The keys a passed check found are the keys of
// the paste_text that follows it on the same thread within 100 ms: the check and its paste read the
// window in front once.
bool can_paste_into_foreground();

// The keys that paste the clipboard into the window in front: Ctrl+Shift+V for a terminal, else Ctrl+V.
platform::PasteKeys paste_keys_in_front();

// Starts the clipboard restore job; the default runs it on a new thread of its own after 600 ms.
using RestoreStarter = std::function<void(std::function<void()> job)>;

// Puts the text on the CLIPBOARD selection only (never the middle-click selection) and sends the
// window's paste keys (those of the check just before it, else paste_keys_in_front: Ctrl+V, or
// Ctrl+Shift+V in a terminal). With `restore`,
// the clipboard's text from before is put back about 600 ms later, once the target has read the
// pasted text (waiting at most 2 s more for that), when the clipboard still holds exactly the pasted
// text; a clipboard without text saves nothing. Returns false, logging "paste: no clipboard ({error})"
// or "paste: couldn't send {keys} ({error})", when the text couldn't be put on the clipboard or the
// keys couldn't be sent; nothing is restored then. Pipeline thread; never waits for the restore.
bool paste_text(std::string_view text, bool restore);
bool paste_text(std::string_view text, bool restore, const RestoreStarter& start_restore);

// The restore job's work once its 600 ms are up: waits (at most 2 s) until another program has read
// the pasted text, then puts `saved` back when the clipboard's text is exactly `pasted`; otherwise
// leaves the clipboard alone. When nothing read the text, it stays on the clipboard (no words are
// lost) and "paste: nothing read the pasted text; it stays on the clipboard" is logged.
void restore_clipboard(platform::Clipboard& clipboard, const std::string& pasted, const std::string& saved);

// Puts the text on the clipboard; false, logging "copy: no clipboard ({error})", when that failed.
bool copy_to_clipboard(std::string_view text);

// Sends two to four key events in order as one batch (other counts send nothing); the result is not
// looked at.
void send_key_events(std::span<const platform::KeyEvent> keys);

// Opens a system settings page: "microphone" the microphone (on Linux: sound) settings, "startupapps"
// the startup-apps settings, any other text (compared exactly) the sound settings. Not waited for; a
// failure is logged as "settings: couldn't open {page} ({error})".
void open_settings_page(std::string_view page);

}  // namespace tovik::output
