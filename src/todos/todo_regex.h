// The fixed patterns of the to-do code: compiled case-insensitively, kept for the life of the process.
#pragma once

#include <string_view>

#include "core/text.h"

namespace tovik::todos {

// Compiles a fixed pattern of the program with case-insensitive matching (caseless false: exactly as
// written). A pattern that does not compile is a fault of the program: it stops with "valid regex".
core::Regex compile_regex(std::string_view pattern, bool caseless = true);

// The compiled case-insensitive pattern, compiled on first use and shared afterwards. Any thread.
const core::Regex& cached_regex(std::string_view pattern);

}  // namespace tovik::todos
