// Puts the indicator and the notice window behind the application, and the notices it builds itself.
#pragma once

#include <memory>
#include <string>

#include "app/app.h"
#include "app/notice_request.h"
#include "app/side_window.h"

namespace tovik::dictation {
enum class MicProblem : std::uint8_t;
}

namespace tovik::app {

// Makes the process's indicator and notice slot on these window services, installs them on the
// application (App::install_side_windows), and starts the thread "notice" (a core::RepeatingThread,
// every 40 ms: click-through and hover), which runs for the life of the process and ends with it. Main
// thread, once, after both windows exist. Ends the program ("notice thread") when the thread can't be
// started.
void install_chip_and_notices(const AppHandle& app, std::shared_ptr<SideWindows> windows);

// The microphone-problem notice with the "newIndicator" beta: what it says and offers for the kind.
// `mics` is the input device list (empty when it can't be read).
NoticeRequest mic_problem_request(const AppHandle& app, dictation::MicProblem kind, const std::string& mic_setting,
                                  const std::vector<std::string>& mics);

// "{old} disconnected" / "Switched to {new}.", or "Microphone changed" / "Now using {new}", at the top.
NoticeRequest mic_changed_request(bool disconnected, const std::string& old_mic, const std::string& new_mic);

// A microphone picked from the notice's list: saved as the `mic` setting, "history-changed" to "main",
// and a "Now using {}" notice at the caret.
void switch_mic_after_silence(const AppHandle& app, const std::string& name);

}  // namespace tovik::app
