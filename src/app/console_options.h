// The command-line options answered on the console with no window: "--help" and "--version".
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tovik::app {

// The text to print for the command-line arguments (without the program name) when they ask for the
// options' summary ("--help", "-h") or the version ("--version"), before any other work; none
// otherwise. Touches no window, display or data folder.
std::optional<std::string> console_answer(const std::vector<std::string>& args);

}  // namespace tovik::app
