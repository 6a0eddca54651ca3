// Opening a web link from a page in the user's default browser (the `open_link` command).
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace tovik::app {

// True for a link the browser may be handed: at least 8 bytes, starting exactly with "https://", with no
// control character (C0 with NUL, DEL, C1), no white-space character (Unicode White_Space, UTF-8
// decoded) and no double quote.
bool is_web_link(std::string_view url);

// Opens `url` in the default browser through the platform launcher, not waiting for the browser. Fails
// with "Not a web link" for a link that is_web_link refuses, else with the launcher's error text.
// Any thread.
std::expected<void, std::string> open_link_in_browser(std::string_view url);

}  // namespace tovik::app
