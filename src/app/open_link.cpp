#include "app/open_link.h"

#include "platform/platform.h"

namespace tovik::app {
namespace {

// Unicode White_Space code points.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Whether a control character starts at `i`: C0 (NUL included), DEL, or C1 (U+0080..U+009F, UTF-8
// encoded).
bool is_control_at(std::string_view s, std::size_t i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x20 || b == 0x7F) return true;
    return b == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) <= 0x9F &&
           static_cast<unsigned char>(s[i + 1]) >= 0x80;
}

// Decodes the UTF-8 sequence at `i` and advances past it. A malformed byte decodes as itself.
char32_t next_code_point(std::string_view s, std::size_t& i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    std::size_t extra = b0 >= 0xF0 ? 3 : b0 >= 0xE0 ? 2 : b0 >= 0xC0 ? 1 : 0;
    if (i + extra >= s.size()) extra = 0;  // cut short: taken byte by byte
    char32_t c = extra == 0 ? b0 : (b0 & (0x3F >> extra));
    for (std::size_t k = 1; k <= extra; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) {
            ++i;
            return b0;
        }
        c = (c << 6) | (b & 0x3F);
    }
    i += 1 + extra;
    return c;
}

}  // namespace

bool is_web_link(std::string_view url) {
    if (url.size() < 8 || !url.starts_with("https://")) return false;
    for (std::size_t i = 0; i < url.size();) {
        if (url[i] == '"' || is_control_at(url, i)) return false;
        if (is_white_space(next_code_point(url, i))) return false;
    }
    return true;
}

std::expected<void, std::string> open_link_in_browser(std::string_view url) {
    const std::string checked(url);  // the very bytes that are checked are the ones handed on
    if (!is_web_link(checked)) return std::unexpected(std::string("Not a web link"));
    const auto& launcher = platform::current().launcher;
    if (!launcher) return std::unexpected(std::string("No browser launcher"));
    return launcher->open_url(checked);
}

}  // namespace tovik::app
