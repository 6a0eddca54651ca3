// core/text's case mapping and Unicode properties, answered from the tables generated at build time from
// the build host's ICU (core/unicode_tables.h): the program needs no ICU library where it runs, so one
// package fits every Debian and Ubuntu release whatever ICU version it carries.
#include "core/text.h"
#include "core/unicode_tables.h"

namespace tovik::core {

std::string to_lower(std::string_view bytes) { return unicode_tables::to_lower(bytes); }
std::string to_upper(std::string_view bytes) { return unicode_tables::to_upper(bytes); }
bool is_alphabetic(char32_t cp) { return unicode_tables::is_alphabetic(cp); }
bool is_white_space(char32_t cp) { return unicode_tables::is_white_space(cp); }
bool is_numeric(char32_t cp) { return unicode_tables::is_numeric(cp); }
bool is_lowercase(char32_t cp) { return unicode_tables::is_lowercase(cp); }
bool is_uppercase(char32_t cp) { return unicode_tables::is_uppercase(cp); }

}  // namespace tovik::core
