// The mic check: the chosen microphone on a capture of its own, its level to "main" every 50 ms.
#pragma once

#include <chrono>
#include <expected>
#include <string>

#include <memory>

#include "dictation/page_events.h"

namespace tovik::dictation {

inline constexpr std::chrono::seconds kMicCheckLimit{120};

// Stops a running check, starts a new one (detached thread "mic check", which ends when the check is
// stopped or after kMicCheckLimit) and waits until it has opened the
// microphone. Returns the name to show (the requested name, else the default input's name, else "") or
// the failure text ("No mic found", ... by kind; "receiving on a closed channel"; a spawn error).
// While it runs the check emits "mic-level" {level} to "main" every 50 ms, for at most 120 s, and
// {level: 0} when it ends.
std::expected<std::string, std::string> start_mic_check(std::shared_ptr<PageEvents> pages, const std::string& mic);

// Tells the running check to stop; nothing when none runs.
void stop_mic_check();

}  // namespace tovik::dictation
