// The tidy-up system prompt: the formatter template, rule lines from the user's settings, and the
// target application with its style.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "settings/config.h"
#include "tidy/styles.h"

namespace tovik::tidy {

// The entries of `links` whose address is not blank, as (name, trimmed address), ordered by name and then
// address, comparing bytes.
std::vector<std::pair<std::string, std::string>> usable_links(const settings::TextMap& links);

// The system prompt for app_name (a display name) and style. Depends only on its arguments (map entries
// are looked up or sorted), so the warm-up at key-down and the tidy-up build the same text. Pure.
std::string build_style_rules(const settings::Config& config, std::string_view app_name, const Style& style);

}  // namespace tovik::tidy
