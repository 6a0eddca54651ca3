// Style choice: the writing style of the application in front, with the user's house rule, and the
// app key of a process.
#pragma once

#include <string>
#include <string_view>

#include "settings/config.h"

namespace tovik::tidy {

struct Style {
    std::string name;  // "Email", "Chat", "Code", "Document", "AI prompt", "Social post", "General",
                       // followed by " + custom" when a house rule applies
    std::string text;  // the style's instruction text, then "\n" and the house rule when one applies

    bool operator==(const Style&) const = default;
};

// The name without a trailing " + custom".
std::string_view style_base_name(std::string_view name);

// The instruction text of one of the seven style names; empty for any other name.
std::string_view style_text(std::string_view base_name);

// Picks the style from the process file name (empty when it could not be read) and the window title,
// and adds the house rule of app_overrides under "{app key}", else "{app key}.exe". Pure; any thread.
Style choose_style(std::string_view exe_name, std::string_view title, const settings::TextMap& app_overrides);

// The last piece of a path after "\" or "/", lower-cased, without a final ".exe".
std::string app_key(std::string_view path);

}  // namespace tovik::tidy
