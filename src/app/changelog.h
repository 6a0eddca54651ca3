// The built-in changelog: CHANGELOG.md as it was when the program was built.
#pragma once

#include <string_view>

namespace tovik::app {

// The file's bytes unchanged (Markdown, CRLF line ends). The text lives as long as the program.
std::string_view builtin_changelog();

}  // namespace tovik::app
