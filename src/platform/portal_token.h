// remote-desktop.json in the data folder: the handle the desktop's remote-desktop portal gave for the
// typing permission the user allowed, so the next start types without asking again. It is a handle the
// portal checks, not a password; the file is still readable only by the user (0600).
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tovik::platform {

inline constexpr const char* kRestoreTokenFile = "remote-desktop.json";

// The longest handle kept; the portal's are 36 characters.
inline constexpr std::size_t kMaxRestoreTokenBytes = 512;

// The handle in a file's text: one JSON object whose "restoreToken" is a text of 1 to 512 visible ASCII
// characters (no blanks or controls). None for anything else (a name given twice, another type, other
// bytes); other names are ignored.
std::optional<std::string> parse_restore_token(std::string_view text);

// The file's text for a handle (one that parse_restore_token takes back).
std::string write_restore_token(std::string_view token);

// The handle kept in `file`; none when the file is missing or doesn't hold one (a file that reads but
// holds no handle is logged, never its bytes).
std::optional<std::string> read_restore_token_file(const std::filesystem::path& file);

// Replaces the file atomically with `token` (0600), or removes it when `token` is none. Errors:
// "couldn't save remote-desktop.json (...)", "couldn't remove remote-desktop.json (...)".
std::expected<void, std::string> save_restore_token_file(const std::filesystem::path& file,
                                                         const std::optional<std::string>& token);

}  // namespace tovik::platform
