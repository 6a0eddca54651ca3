#include "core/unicode_tables.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <vector>

#include "core/text.h"

namespace tovik::core::unicode_tables {

namespace {

struct CodePointRange {
    char32_t first;
    char32_t last;
};
// A code point's full mapping: up to three code points, unused places 0.
struct CaseMapping {
    char32_t cp;
    char32_t mapped[3];
};

#include "unicode_tables.inc"

template <std::size_t N>
bool in_ranges(const CodePointRange (&ranges)[N], char32_t cp) {
    const auto it = std::upper_bound(std::begin(ranges), std::end(ranges), cp,
                                     [](char32_t c, const CodePointRange& r) { return c < r.first; });
    return it != std::begin(ranges) && cp <= std::prev(it)->last;
}

template <std::size_t N>
const CaseMapping* find_mapping(const CaseMapping (&table)[N], char32_t cp) {
    const auto it = std::lower_bound(std::begin(table), std::end(table), cp,
                                     [](const CaseMapping& m, char32_t c) { return m.cp < c; });
    return it != std::end(table) && it->cp == cp ? &*it : nullptr;
}

// The length of the ill-formed part that starts at `offset`: the lead byte and the continuation bytes
// that could still have made a well-formed sequence with it (at least 1).
std::size_t maximal_subpart(std::string_view bytes, std::size_t offset) {
    const auto b0 = static_cast<unsigned char>(bytes[offset]);
    std::size_t length = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return 1;
    }
    std::size_t taken = 1;
    while (taken < length && offset + taken < bytes.size()) {
        const auto b = static_cast<unsigned char>(bytes[offset + taken]);
        if (taken == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) break;
        ++taken;
    }
    return taken;
}

// The code points of bytes, each maximal ill-formed part as one U+FFFD.
std::u32string decode(std::string_view bytes) {
    std::u32string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const Utf8Char c = decode_utf8(bytes, i);
        if (c.cp == 0xFFFD && c.length == 1) {
            out += U'\uFFFD';
            i += maximal_subpart(bytes, i);
        } else {
            out += c.cp;
            i += c.length;
        }
    }
    return out;
}

// Case-ignorable first, as ICU's case context does: a character both cased and case-ignorable is
// skipped over.
enum class CaseContext { Ignorable, Cased, Other };
CaseContext case_context(char32_t cp) {
    if (in_ranges(kCaseIgnorable, cp)) return CaseContext::Ignorable;
    return in_ranges(kCased, cp) ? CaseContext::Cased : CaseContext::Other;
}

// Whether a cased letter comes before (step -1) or after (step 1) position i, past case-ignorables.
bool cased_beside(const std::u32string& chars, std::size_t i, int step) {
    for (std::ptrdiff_t j = static_cast<std::ptrdiff_t>(i) + step;
         j >= 0 && j < static_cast<std::ptrdiff_t>(chars.size()); j += step) {
        switch (case_context(chars[static_cast<std::size_t>(j)])) {
            case CaseContext::Ignorable: continue;
            case CaseContext::Cased: return true;
            case CaseContext::Other: return false;
        }
    }
    return false;
}

template <std::size_t N>
std::string map_case(std::string_view bytes, const CaseMapping (&table)[N], bool lower) {
    const std::u32string chars = decode(bytes);
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < chars.size(); ++i) {
        const char32_t cp = chars[i];
        // Final_Sigma: a capital sigma after a cased letter and not before one ends a word.
        if (lower && cp == U'\u03A3' && cased_beside(chars, i, -1) && !cased_beside(chars, i, 1)) {
            append_utf8(out, U'\u03C2');
            continue;
        }
        const CaseMapping* m = find_mapping(table, cp);
        if (!m) {
            append_utf8(out, cp);
            continue;
        }
        for (char32_t c : m->mapped) {
            if (c != 0) append_utf8(out, c);
        }
    }
    return out;
}

}  // namespace

std::string to_lower(std::string_view bytes) { return map_case(bytes, kToLower, true); }
std::string to_upper(std::string_view bytes) { return map_case(bytes, kToUpper, false); }

bool is_alphabetic(char32_t cp) { return in_ranges(kAlphabetic, cp); }
bool is_white_space(char32_t cp) { return in_ranges(kWhiteSpace, cp); }
bool is_numeric(char32_t cp) { return in_ranges(kNumeric, cp); }
bool is_lowercase(char32_t cp) { return in_ranges(kLowercase, cp); }
bool is_uppercase(char32_t cp) { return in_ranges(kUppercase, cp); }

}  // namespace tovik::core::unicode_tables
