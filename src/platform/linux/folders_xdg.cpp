/*
 * Finds the user's data, config and Downloads folders from environment variables, falling back to
 * fixed places under $HOME. The variables pass through one absolute-path test, so an empty or
 * relative value counts as unset. For Downloads, the text of the settings file is parsed with
 * $HOME expanded, and the result is returned only if it is a folder on disk. Nothing is cached
 * between calls.
 */
#include "platform/linux/folders_xdg.h"

#include <cstdlib>
#include <string>

#include "core/files.h"
#include "core/text.h"

namespace tovik::platform::linux_desktop {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> absolute_env(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) return std::nullopt;
    fs::path path(value);
    if (!path.is_absolute()) return std::nullopt;
    return path;
}

// The text between the double quotes of `"..."` with backslash escapes undone; none when the value
// is not exactly one quoted string.
std::optional<std::string> unquote(std::string_view value) {
    if (value.size() < 2 || value.front() != '"') return std::nullopt;
    std::string out;
    for (std::size_t i = 1; i < value.size(); ++i) {
        char c = value[i];
        if (c == '\\') {
            if (++i >= value.size()) return std::nullopt;
            out += value[i];
        } else if (c == '"') {
            // Only blanks may follow the closing quote: "/a" alone passes, while "/a"b gives none.
            if (!core::trim_line_blanks(value.substr(i + 1)).empty()) return std::nullopt;
            return out;
        } else {
            out += c;
        }
    }
    return std::nullopt;  // no closing quote
}

}  // namespace

std::optional<fs::path> home_dir() { return absolute_env("HOME"); }

std::optional<fs::path> config_home() {
    if (auto dir = absolute_env("XDG_CONFIG_HOME")) return dir;
    if (auto home = home_dir()) return *home / ".config";
    return std::nullopt;
}

std::optional<fs::path> user_dir_from_text(std::string_view text, std::string_view key,
                                           const std::optional<fs::path>& home) {
    std::optional<fs::path> found;
    while (!text.empty()) {
        auto end = text.find('\n');
        std::string_view line = core::trim_line_blanks(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (line.empty() || line.front() == '#') continue;
        auto eq = line.find('=');
        if (eq == std::string_view::npos || core::trim_line_blanks(line.substr(0, eq)) != key) continue;
        auto value = unquote(core::trim_line_blanks(line.substr(eq + 1)));
        // A line that can't be used is skipped without clearing what an earlier line gave.
        if (!value) continue;
        std::string_view v = *value;
        if (v == "$HOME" || v.starts_with("$HOME/")) {
            if (!home) continue;
            v.remove_prefix(5);
            // The strings are joined because the rest starts with a slash, and path's / operator
            // would then drop home: /home/u with "$HOME/Files" gives /home/u/Files.
            found = v.empty() ? *home : fs::path(home->string() + std::string(v));
        } else if (v.starts_with('/')) {
            found = fs::path(v);
        }
    }
    return found;
}

std::optional<fs::path> XdgFolders::app_data() {
    if (auto dir = absolute_env("XDG_DATA_HOME")) return dir;
    if (auto home = home_dir()) return *home / ".local" / "share";
    return std::nullopt;
}

std::optional<fs::path> XdgFolders::downloads() {
    auto home = home_dir();
    std::optional<fs::path> dir;
    if (auto config = config_home()) {
        if (auto text = core::read_file(*config / "user-dirs.dirs", 64 * 1024))
            dir = user_dir_from_text(*text, "XDG_DOWNLOAD_DIR", home);
    }
    // The default applies only when the file gave no value; a configured folder that doesn't exist
    // ends in none below, not here.
    if (!dir && home) dir = *home / "Downloads";
    if (!dir) return std::nullopt;
    std::error_code ec;
    // With the error_code overload a failed check doesn't throw but counts as no folder.
    if (!fs::is_directory(*dir, ec)) return std::nullopt;
    return dir;
}

}  // namespace tovik::platform::linux_desktop
