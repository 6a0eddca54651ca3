// The generated Unicode tables (core/text's case mapping and properties in every build) give ICU's
// answers, and core/text answers from them.
#include <gtest/gtest.h>

#include <string>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "core/text.h"
#include "core/unicode_tables.h"

namespace tovik::core {
namespace {

// ICU's own answers, which the tables were generated from.
namespace icu_answer {
// Expected text for lower case. fromUTF8 turns ill-formed bytes into U+FFFD rather than failing,
// so broken input has an answer to compare too. The root locale keeps language rules such as the
// Turkish dotless i out of the result.
std::string to_lower(std::string_view bytes) {
    auto text = icu::UnicodeString::fromUTF8(icu::StringPiece(bytes.data(), static_cast<int32_t>(bytes.size())));
    std::string out;
    text.toLower(icu::Locale::getRoot()).toUTF8String(out);
    return out;
}
// Same route as to_lower. This is the full mapping, so the result may be longer than the input:
// "Straße" becomes "STRASSE".
std::string to_upper(std::string_view bytes) {
    auto text = icu::UnicodeString::fromUTF8(icu::StringPiece(bytes.data(), static_cast<int32_t>(bytes.size())));
    std::string out;
    text.toUpper(icu::Locale::getRoot()).toUTF8String(out);
    return out;
}
bool is_alphabetic(char32_t cp) { return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_ALPHABETIC); }
bool is_white_space(char32_t cp) { return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_WHITE_SPACE); }
// U_GET_GC_MASK sets the one bit of the code point's general category, so the test is true for
// decimal digits (Nd), letter numbers such as "Ⅷ" (Nl) and other numbers such as "½" (No).
bool is_numeric(char32_t cp) {
    return (U_GET_GC_MASK(static_cast<UChar32>(cp)) & (U_GC_ND_MASK | U_GC_NL_MASK | U_GC_NO_MASK)) != 0;
}
bool is_lowercase(char32_t cp) { return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_LOWERCASE); }
bool is_uppercase(char32_t cp) { return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_UPPERCASE); }
}  // namespace icu_answer

// True for a code point that can change under case mapping or can decide how a neighbouring sigma
// is lowered.
bool is_cased_or_case_ignorable(char32_t cp) {
    const auto c = static_cast<UChar32>(cp);
    return u_hasBinaryProperty(c, UCHAR_CASED) || u_hasBinaryProperty(c, UCHAR_CASE_IGNORABLE) ||
           u_hasBinaryProperty(c, UCHAR_CHANGES_WHEN_CASEMAPPED);
}

TEST(UnicodeTables, PropertiesOfEveryCodePointAreIcus) {
    for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
        // The case test below skips these ranges. This assertion is what permits it: if ICU data
        // ever puts a cased or case-ignorable character here, it fails and that loop must be
        // widened.
        if ((cp > 0x1FFFF && cp < 0xE0000) || cp > 0xE0FFF) {
            ASSERT_FALSE(is_cased_or_case_ignorable(cp)) << std::hex << static_cast<unsigned>(cp);
        }
        // ASSERT ends the test at the first mismatch, so a bad table gives one message with the
        // code point in hex, not thousands.
        ASSERT_EQ(unicode_tables::is_alphabetic(cp), icu_answer::is_alphabetic(cp))
            << std::hex << static_cast<unsigned>(cp);
        ASSERT_EQ(unicode_tables::is_white_space(cp), icu_answer::is_white_space(cp))
            << std::hex << static_cast<unsigned>(cp);
        ASSERT_EQ(unicode_tables::is_numeric(cp), icu_answer::is_numeric(cp)) << std::hex << static_cast<unsigned>(cp);
        ASSERT_EQ(unicode_tables::is_lowercase(cp), icu_answer::is_lowercase(cp))
            << std::hex << static_cast<unsigned>(cp);
        ASSERT_EQ(unicode_tables::is_uppercase(cp), icu_answer::is_uppercase(cp))
            << std::hex << static_cast<unsigned>(cp);
    }
}

// Every cased or case-ignorable code point lies in planes 0 and 1 or among the tags and variation
// selectors of plane 14 (the properties test above holds the tables to ICU everywhere else).
TEST(UnicodeTables, CaseOfEveryCodePointAloneAndBesideASigmaIsIcus) {
    // After 0x1FFFF the loop jumps to 0xE0000 and runs on to 0xE0FFF.
    for (char32_t cp = 0; cp <= 0xE0FFF; cp = cp == 0x1FFFF ? 0xE0000 : cp + 1) {
        // Surrogates have no well-formed UTF-8 encoding.
        if (cp >= 0xD800 && cp <= 0xDFFF) continue;
        std::string alone;
        append_utf8(alone, cp);
        ASSERT_EQ(unicode_tables::to_lower(alone), icu_answer::to_lower(alone))
            << std::hex << static_cast<unsigned>(cp);
        ASSERT_EQ(unicode_tables::to_upper(alone), icu_answer::to_upper(alone))
            << std::hex << static_cast<unsigned>(cp);
        // Between a capital sigma's context letters: every code point as the sigma's neighbour.
        const std::string sigma_after = "\xCE\x91" + alone + "\xCE\xA3";
        // CE 91 is a capital alpha and CE A3 a capital sigma. A sigma becomes the final "ς" when a
        // cased letter comes before it and none after, case-ignorable characters being passed
        // over. So here a space gives "ας " but "B" gives "ασb", while in the string above a space
        // cuts the sigma off from the alpha and it becomes "σ".
        const std::string sigma_before = "\xCE\x91\xCE\xA3" + alone;
        ASSERT_EQ(unicode_tables::to_lower(sigma_after), icu_answer::to_lower(sigma_after))
            << std::hex << static_cast<unsigned>(cp);
        ASSERT_EQ(unicode_tables::to_lower(sigma_before), icu_answer::to_lower(sigma_before))
            << std::hex << static_cast<unsigned>(cp);
    }
}

TEST(UnicodeTables, TextsAndBrokenBytesAreMappedAsByIcu) {
    // Some literals are split because a hex escape takes every hex digit that follows: "\xFFB"
    // would be read as one escape. The broken inputs include sequences cut short, an overlong form
    // (C0 AF), a surrogate (ED A0 80) and a value past U+10FFFF (F4 90 80 80). The number of
    // replacement characters must match ICU's as well.
    const char* const cases[] = {
        "",
        "Straße",
        "ΟΔΟΣ",
        "ΟΔΟΣ.",
        "Σ",
        "ΑΣ'Β",
        "ΑΣ' ",
        "İstanbul",
        "ǅungla",
        "ﬁx",
        "ŉ",
        "A\xFF"
        "B",
        "\xE2\x82",
        "\xE2\x82"
        "A",
        "\xF0\x9F\x98",
        "\xF0\x9F\x98\xFF",
        "\xC0\xAF",
        "\xED\xA0\x80",
        "\xF4\x90\x80\x80",
        "\x80\x80",
        "ΑΣ\xE2\x82"
        "Β",
        "\xF0\x90\x90\x80 Deseret \xF0\x90\x90\xA8",
    };
    for (const char* text : cases) {
        EXPECT_EQ(unicode_tables::to_lower(text), icu_answer::to_lower(text)) << text;
        EXPECT_EQ(unicode_tables::to_upper(text), icu_answer::to_upper(text)) << text;
        // core/text answers from the tables.
        EXPECT_EQ(to_lower(text), icu_answer::to_lower(text)) << text;
        // The unqualified names are core/text's functions, so both layers are held to the same
        // answer.
        EXPECT_EQ(to_upper(text), icu_answer::to_upper(text)) << text;
    }
}

}  // namespace
}  // namespace tovik::core
