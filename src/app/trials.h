// The console trials "--transcribe" and "--qwen": the dictation road without any window.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tovik::app {

// Looks at the command-line arguments (without the program name). When they select a trial, runs it on
// this thread and returns its exit code; otherwise returns none. Touches no window or display.
std::optional<int> run_trial(const std::vector<std::string>& args);

}  // namespace tovik::app
