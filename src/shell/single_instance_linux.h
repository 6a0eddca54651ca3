// Single instance on Linux: the first start listens on a Unix socket in a private runtime folder; a
// later start hands its arguments to it and ends.
#pragma once

#include "shell/single_instance.h"

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tovik::shell {

// The per-user folder for the socket: $XDG_RUNTIME_DIR/tovik when XDG_RUNTIME_DIR is an absolute
// path, else /tmp/tovik-<uid>. Created with mode 0700; an existing one must be a real folder (not a
// link) owned by this user with no group or other rights, else an error.
std::expected<std::filesystem::path, std::string> instance_folder();

}  // namespace tovik::shell
