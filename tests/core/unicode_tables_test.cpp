// The generated Unicode tables (the Windows build's case mapping and properties) give ICU's answers.
#include <gtest/gtest.h>

#include <string>

#include <unicode/uchar.h>

#include "core/text.h"
#include "core/unicode_tables.h"

namespace tovik::core {
namespace {

bool is_cased_or_case_ignorable(char32_t cp) {
    const auto c = static_cast<UChar32>(cp);
    return u_hasBinaryProperty(c, UCHAR_CASED) || u_hasBinaryProperty(c, UCHAR_CASE_IGNORABLE) ||
           u_hasBinaryProperty(c, UCHAR_CHANGES_WHEN_CASEMAPPED);
}

TEST(UnicodeTables, PropertiesOfEveryCodePointAreIcus) {
    for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
        if ((cp > 0x1FFFF && cp < 0xE0000) || cp > 0xE0FFF) {
            ASSERT_FALSE(is_cased_or_case_ignorable(cp)) << std::hex << static_cast<unsigned>(cp);
        }
        ASSERT_EQ(unicode_tables::is_alphabetic(cp), is_alphabetic(cp)) << std::hex << static_cast<unsigned>(cp);
        ASSERT_EQ(unicode_tables::is_white_space(cp), is_white_space(cp)) << std::hex << static_cast<unsigned>(cp);
        ASSERT_EQ(unicode_tables::is_numeric(cp), is_numeric(cp)) << std::hex << static_cast<unsigned>(cp);
        ASSERT_EQ(unicode_tables::is_lowercase(cp), is_lowercase(cp)) << std::hex << static_cast<unsigned>(cp);
        ASSERT_EQ(unicode_tables::is_uppercase(cp), is_uppercase(cp)) << std::hex << static_cast<unsigned>(cp);
    }
}

// Every cased or case-ignorable code point lies in planes 0 and 1 or among the tags and variation
// selectors of plane 14 (the properties test above holds the tables to ICU everywhere else).
TEST(UnicodeTables, CaseOfEveryCodePointAloneAndBesideASigmaIsIcus) {
    for (char32_t cp = 0; cp <= 0xE0FFF; cp = cp == 0x1FFFF ? 0xE0000 : cp + 1) {
        if (cp >= 0xD800 && cp <= 0xDFFF) continue;
        std::string alone;
        append_utf8(alone, cp);
        ASSERT_EQ(unicode_tables::to_lower(alone), to_lower(alone)) << std::hex << static_cast<unsigned>(cp);
        ASSERT_EQ(unicode_tables::to_upper(alone), to_upper(alone)) << std::hex << static_cast<unsigned>(cp);
        // Between a capital sigma's context letters: every code point as the sigma's neighbour.
        const std::string sigma_after = "\xCE\x91" + alone + "\xCE\xA3";
        const std::string sigma_before = "\xCE\x91\xCE\xA3" + alone;
        ASSERT_EQ(unicode_tables::to_lower(sigma_after), to_lower(sigma_after)) << std::hex << static_cast<unsigned>(cp);
        ASSERT_EQ(unicode_tables::to_lower(sigma_before), to_lower(sigma_before)) << std::hex << static_cast<unsigned>(cp);
    }
}

TEST(UnicodeTables, TextsAndBrokenBytesAreMappedAsByIcu) {
    const char* const cases[] = {
        "", "Straße", "ΟΔΟΣ", "ΟΔΟΣ.", "Σ", "ΑΣ'Β", "ΑΣ' ", "İstanbul", "ǅungla", "ﬁx", "ŉ",
        "A\xFF" "B", "\xE2\x82", "\xE2\x82" "A", "\xF0\x9F\x98", "\xF0\x9F\x98\xFF", "\xC0\xAF", "\xED\xA0\x80",
        "\xF4\x90\x80\x80", "\x80\x80", "ΑΣ\xE2\x82" "Β", "\xF0\x90\x90\x80 Deseret \xF0\x90\x90\xA8",
    };
    for (const char* text : cases) {
        EXPECT_EQ(unicode_tables::to_lower(text), to_lower(text)) << text;
        EXPECT_EQ(unicode_tables::to_upper(text), to_upper(text)) << text;
    }
}

}  // namespace
}  // namespace tovik::core
