// core/text's case mapping and Unicode properties through ICU (the Linux build).
#include "core/text.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace tovik::core {

// Nothing is kept between calls: the case mappings go from UTF-8 through ICU's UTF-16 string and
// back, so the result's byte length can change, while the property tests look up one code point.
std::string to_lower(std::string_view bytes) {
    auto text = icu::UnicodeString::fromUTF8(icu::StringPiece(bytes.data(), static_cast<int32_t>(bytes.size())));
    std::string out;
    text.toLower(icu::Locale::getRoot()).toUTF8String(out);
    return out;
}

std::string to_upper(std::string_view bytes) {
    auto text = icu::UnicodeString::fromUTF8(icu::StringPiece(bytes.data(), static_cast<int32_t>(bytes.size())));
    std::string out;
    // Without a named locale ICU uses its default one, and a Turkish default would turn "i" into
    // "İ" instead of "I".
    text.toUpper(icu::Locale::getRoot()).toUTF8String(out);
    return out;
}

bool is_alphabetic(char32_t cp) { return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_ALPHABETIC); }

bool is_white_space(char32_t cp) { return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_WHITE_SPACE); }

bool is_numeric(char32_t cp) {
    const auto mask = U_GET_GC_MASK(static_cast<UChar32>(cp));
    // The mask has just the bit of cp's own category set, so one AND tests all three: "½" (No)
    // passes, "A" (Lu) gives 0.
    return (mask & (U_GC_ND_MASK | U_GC_NL_MASK | U_GC_NO_MASK)) != 0;
}

bool is_lowercase(char32_t cp) { return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_LOWERCASE); }

bool is_uppercase(char32_t cp) { return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_UPPERCASE); }

}  // namespace tovik::core
