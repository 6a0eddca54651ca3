// The data folder and whole-file reads and writes. Every store writes through write_file.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tovik::core {

namespace fs = std::filesystem;

// Where the platform keeps application data (none: it names no such folder). The platform installs it
// (platform::install); asked on every data_dir() call, from any thread.
using AppDataSource = std::function<std::optional<fs::path>()>;
void set_app_data_source(AppDataSource source);

// The data folder: $TOVIK_DATA_DIR when set and not empty (taken unchanged), else the platform's
// application-data folder joined with "Tovik", else "./Tovik". Created (mode 0700) with its parents on
// every call; never fails (a folder that can't be made shows up as the caller's own file error). Asking
// for it before a source is installed and without $TOVIK_DATA_DIR ends the program: nothing may land in
// whatever folder the process happens to run in.
fs::path data_dir();

// Replaces the file atomically: temporary file in the same folder, fsync, rename, fsync of the folder.
// New files get `mode` (0600 by default: stores hold dictated text and settings). Errors are
// os_error_text texts.
std::expected<void, std::string> write_file(const fs::path& path, std::string_view bytes, unsigned mode = 0600);

// The whole file as bytes.
std::expected<std::string, std::string> read_file(const fs::path& path);

// Copies a store that could not be read to "<name>.bad" (replacing an older copy) so the next save
// over it destroys nothing. Does nothing when the file is missing.
void keep_bad_copy(const fs::path& path);

// The system's message for an errno code and the code: "Permission denied (os error 13)".
std::string os_error_text(int error_code);

}  // namespace tovik::core
