// Unicode case mapping and properties answered from tables generated at build time from the build
// host's ICU (tools/gen_unicode_tables.cpp): core/text's answers, with no ICU library at run time.
#pragma once

#include <string>
#include <string_view>

namespace tovik::core::unicode_tables {

// As core::to_lower / core::to_upper: full case mapping in the root locale (final sigma included);
// each maximal ill-formed part of the bytes becomes one U+FFFD, as ICU's UTF-8 reading does.
std::string to_lower(std::string_view bytes);
std::string to_upper(std::string_view bytes);

bool is_alphabetic(char32_t cp);
bool is_white_space(char32_t cp);
bool is_numeric(char32_t cp);
bool is_lowercase(char32_t cp);
bool is_uppercase(char32_t cp);

}  // namespace tovik::core::unicode_tables
