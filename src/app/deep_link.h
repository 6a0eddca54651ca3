// Deep links: which start arguments are a "tovik" link, and the event that announces them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovik::app {

// The application event that carries opened links; its payload is a JSON array of URL texts.
inline constexpr std::string_view kDeepLinkEvent = "deep-link://new-url";
// The scheme registered for Tovik's links, lower case.
inline constexpr std::string_view kDeepLinkScheme = "tovik";

// The URL's text as the URL parser writes it back (scheme lower-cased), when the text parses as an
// absolute URL; none otherwise.
std::optional<std::string> parse_url(std::string_view text);

// The link among a start's arguments (program path first): only when exactly one argument follows the
// path, it parses as a URL and its scheme, lower-cased, is "tovik". Gives the parsed URL text.
std::optional<std::string> deep_link_of(const std::vector<std::string>& args);

}  // namespace tovik::app
