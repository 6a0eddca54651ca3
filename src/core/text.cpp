/*
 * Text helpers over UTF-8 bytes, and a regular expression class built on PCRE2. decode_utf8 is the
 * base of the first half: validation, cutting and trimming step through text by the lengths it
 * answers, and append_utf8 is its reverse. In the second half Regex::compile builds a shared Code,
 * and the searches run through match_at, either once in find or repeatedly in each_match, which
 * feeds find_all and the replacing methods. Subjects are checked with valid_utf8 before they reach
 * the engine. Functions that answer string_views point into their argument, which must outlive
 * them.
 */
#include "core/text.h"

#include <algorithm>

#include <cstdio>
#include <cstdlib>

// Must come before the include: pcre2.h uses it to map the plain pcre2_ names to the 8-bit
// functions.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

namespace tovik::core {

// A line feed ends a line here rather than separating two, so "a\r\nb\n" gives "a" and "b", and an
// empty text gives no lines. split_lines differs on both points.
std::vector<std::string_view> text_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t from = 0;
    while (from < text.size()) {
        std::size_t end = text.find('\n', from);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(from, end - from);
        // After a last line without a line feed this is one past the size, which ends the loop.
        from = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
    }
    return lines;
}

// ---- UTF-8 ---------------------------------------------------------------------------------------

Utf8Char decode_utf8(std::string_view bytes, std::size_t offset) {
    // A malformed sequence costs one byte, so callers always move forward and try again at the
    // next byte. The offset must lie inside bytes, as the first byte is read without a check.
    constexpr Utf8Char kBad{0xFFFD, 1};
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[offset + i]); };
    const std::size_t left = bytes.size() - offset;
    const unsigned char b0 = byte(0);
    if (b0 < 0x80) return {b0, 1};

    std::size_t length;
    char32_t cp;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        cp = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;  // no overlongs
        if (b0 == 0xED) hi = 0x9F;  // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        cp = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;  // no overlongs
        if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    } else {
        // Continuation bytes 80..BF cannot start a character, C0 and C1 would only start overlong
        // forms, and F5..FF lie beyond U+10FFFF.
        return kBad;
    }
    // The text ends inside the character; checked before the loop reads further bytes.
    if (left < length) return kBad;
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned char b = byte(i);
        if (i == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) return kBad;
        // Each further byte adds six bits. E2 82 AC starts with 2, becomes 2 * 64 + 2 = 130, then
        // 130 * 64 + 44 = 8364, which is U+20AC.
        cp = (cp << 6) | (b & 0x3F);
    }
    return {cp, length};
}

bool valid_utf8(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        // ASCII has to be passed over here, not only for speed: its length is 1 as well, which the
        // test below takes for a malformed sequence.
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            ++i;
            continue;
        }
        Utf8Char c = decode_utf8(bytes, i);
        // U+FFFD itself is three bytes long; a one-byte U+FFFD marks a malformed sequence.
        if (c.length == 1) return false;
        i += c.length;
    }
    return true;
}

void append_utf8(std::string& out, char32_t cp) {
    // Surrogates and values above U+10FFFF have no UTF-8 form; replacing them keeps the output
    // valid.
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = 0xFFFD;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        // U+00E9 gives C3 (its top bits, 3) and A9 (its low six bits, 29 hex).
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::size_t char_count(std::string_view bytes) {
    std::size_t n = 0;
    for_each_char(bytes, [&](char32_t, std::size_t) { ++n; });
    return n;
}

// Cuts between characters, never inside one: two characters of "aé€" are 1 + 2 = 3 bytes. A
// malformed byte counts as one character, and a text shorter than n comes back whole.
std::string first_chars(std::string_view bytes, std::size_t n) {
    std::size_t i = 0;
    for (std::size_t taken = 0; taken < n && i < bytes.size(); ++taken) i += decode_utf8(bytes, i).length;
    return std::string(bytes.substr(0, i));
}

// ---- Unicode properties (case mapping and the properties themselves: text_icu.cpp, text_win32.cpp) ----

bool is_alphanumeric(char32_t cp) { return is_alphabetic(cp) || is_numeric(cp); }

std::u32string to_chars(std::string_view bytes) {
    std::u32string out;
    // Enough for any text, since a character takes at least one byte.
    out.reserve(bytes.size());
    for_each_char(bytes, [&](char32_t cp, std::size_t) { out += cp; });
    return out;
}

std::string from_chars(std::u32string_view chars) {
    std::string out;
    out.reserve(chars.size());
    for (char32_t cp : chars) append_utf8(out, cp);
    return out;
}

std::string_view trim(std::string_view bytes) {
    // begin at the size means that no character to keep has been seen yet.
    std::size_t begin = bytes.size();
    std::size_t end = 0;
    for_each_char(bytes, [&](char32_t cp, std::size_t at) {
        if (is_white_space(cp)) return;
        if (begin == bytes.size()) begin = at;
        // Moves on with each character kept, so it finally stands behind the last one; white space
        // in between stays. " a b " ends with begin 1 and end 4.
        end = at + decode_utf8(bytes, at).length;
    });
    // Nothing but white space: the empty view still points into bytes, at its end.
    if (begin == bytes.size()) return bytes.substr(bytes.size());
    return bytes.substr(begin, end - begin);
}

std::string_view trim_blanks_tabs(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// Unlike trim_blanks_tabs this also drops a '\r', but only at the end, where split_lines leaves
// one on CRLF text.
std::string_view trim_line_blanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

// Works on code points so that drop judges whole characters, not bytes. When drop takes them all,
// first meets last and the result is empty.
std::string trim_code_points_if(std::string_view text, const std::function<bool(char32_t)>& drop) {
    std::u32string cps = to_chars(text);
    std::size_t first = 0;
    std::size_t last = cps.size();
    while (first < last && drop(cps[first])) ++first;
    while (last > first && drop(cps[last - 1])) --last;
    return from_chars(std::u32string_view(cps).substr(first, last - first));
}

std::string trim_code_points(std::string_view text, std::u32string_view chars) {
    return trim_code_points_if(text, [chars](char32_t cp) { return chars.find(cp) != std::u32string_view::npos; });
}

// Line feeds separate lines, so there is one more line than there are line feeds: "" gives one
// empty line and "a\n" gives "a" and "". A '\r' stays on its line.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (;;) {
        const auto end = text.find('\n', start);
        if (end == std::string_view::npos) break;
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    lines.push_back(text.substr(start));
    return lines;
}

std::string line_feeds_to_blanks(std::string text) {
    std::ranges::replace(text, '\n', ' ');
    return text;
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    // The search goes on behind the inserted text, so a `to` that contains `from` is not replaced
    // again: "a" to "aa" turns "aba" into "aabaa".
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

std::string env_text_or(const char* name, std::string_view fallback) {
    const char* value = std::getenv(name);
    // Only an unset variable or malformed UTF-8 gives the fallback; a variable set to an empty
    // text answers that empty text.
    if (!value || !valid_utf8(value)) return std::string(fallback);
    return value;
}

// ---- Regex -----------------------------------------------------------------------------------------

struct Regex::Code {
    // Owned by this struct and freed in its destructor, which is why copying is deleted: two
    // copies would free the same pattern.
    pcre2_code* code = nullptr;
    pcre2_match_context* context = nullptr;  // only with a match limit
    std::size_t groups = 0;

    Code() = default;
    Code(const Code&) = delete;
    Code& operator=(const Code&) = delete;
    ~Code() {
        // Both PCRE2 calls do nothing on null, so a Code without a match limit needs no extra
        // case.
        pcre2_match_context_free(context);
        pcre2_code_free(code);
    }
};

namespace {

struct MatchDataDeleter {
    void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};
using MatchData = std::unique_ptr<pcre2_match_data, MatchDataDeleter>;

// Runs one match of a subject already known to be valid UTF-8. Returns the match, or nothing when there
// is none or the engine gave up (match or depth limit: `gave_up` is then set).
std::optional<Match> match_at(const Regex::Code& code, pcre2_match_data* data, std::string_view subject,
                              std::size_t start, uint32_t options, bool* gave_up = nullptr) {
    const auto* text = reinterpret_cast<PCRE2_SPTR>(subject.data());
    // The engine skips its own UTF-8 check, and a malformed subject would then be undefined
    // behaviour. Callers therefore validate the subject first and pass a start at a character
    // boundary. A null context means PCRE2's default limits.
    int rc = pcre2_match(code.code, text, subject.size(), start, options | PCRE2_NO_UTF_CHECK, data, code.context);
    if (rc < 0) {
        // No match is an ordinary answer; any other negative code means that the search was not
        // completed.
        if (rc != PCRE2_ERROR_NOMATCH && gave_up != nullptr) *gave_up = true;
        return std::nullopt;
    }
    const uint32_t pairs = pcre2_get_ovector_count(data);
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
    Match m;
    m.groups.resize(pairs);
    for (uint32_t i = 0; i < pairs; ++i) {
        // A group that took no part keeps its default Span. For (a)|(b) on "b" there are three
        // pairs: the whole match, group 1 unset, and group 2 at 0..1.
        if (ovector[2 * i] == PCRE2_UNSET) continue;
        m.groups[i] = Span{ovector[2 * i], ovector[2 * i + 1], true};
    }
    return m;
}

// Whether offset is at a character boundary of valid UTF-8 text.
bool at_boundary(std::string_view subject, std::size_t offset) {
    // The end of the text counts as a boundary and is tested first, so that subject[offset] is
    // read only inside the text.
    return offset <= subject.size() &&
           (offset == subject.size() || (static_cast<unsigned char>(subject[offset]) & 0xC0) != 0x80);
}

// Every non-overlapping match, Perl style: after an empty match the next try at the same place must be
// non-empty, else the search moves on by one character.
// Answers false when the engine gave up before the end.
template <typename F>
bool each_match(const Regex::Code& code, std::string_view subject, F&& on_match) {
    // Malformed text counts as having no match, not as giving up, so the replacing methods return
    // it unchanged.
    if (!valid_utf8(subject)) return true;
    MatchData data(pcre2_match_data_create_from_pattern(code.code, nullptr));
    if (!data) return false;
    std::size_t start = 0;
    uint32_t options = 0;
    bool gave_up = false;
    // start may equal the size, because an empty match can still lie at the end of the text.
    while (start <= subject.size()) {
        auto m = match_at(code, data.get(), subject, start, options, &gave_up);
        if (gave_up) return false;
        if (!m) {
            // With no options a failed search means no match anywhere further on. With the retry
            // options it speaks for this one place only.
            if (options == 0 || start >= subject.size()) break;
            // The non-empty retry failed: step over one character and search normally.
            start += decode_utf8(subject, start).length;
            options = 0;
            continue;
        }
        const std::size_t end = m->end();
        const bool empty = m->begin() == end;
        if (!on_match(std::move(*m))) break;
        start = end;
        // Without this an empty match would be found at the same place for ever. For a* on "ba"
        // the matches are 0..0, then 1..2 after a failed retry and a step, then 2..2.
        options = empty ? (PCRE2_NOTEMPTY_ATSTART | PCRE2_ANCHORED) : 0;
    }
    return true;
}

// Appends replacement with $n, ${n} and $$ expanded; a group that does not exist or took no part inserts
// nothing, and any other "$" is taken literally.
void expand(std::string& out, std::string_view replacement, std::string_view subject, const Match& m) {
    const auto group = [&](std::size_t n) {
        if (n < m.groups.size()) out += m.groups[n].in(subject);
    };
    const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
    std::size_t i = 0;
    while (i < replacement.size()) {
        const char c = replacement[i];
        // A "$" at the very end has nothing to name, so it is copied like any other character.
        if (c != '$' || i + 1 >= replacement.size()) {
            out += c;
            ++i;
            continue;
        }
        const char next = replacement[i + 1];
        if (next == '$') {
            out += '$';
            i += 2;
        } else if (is_digit(next)) {
            std::size_t j = i + 1, n = 0;
            // All the digits belong to the number, so "$12" means group 12; "${1}2" is group 1
            // followed by a 2. The cap stops a long number from overflowing, and stays above the
            // 65535 groups a PCRE2 pattern can have.
            for (; j < replacement.size() && is_digit(replacement[j]); ++j) n = std::min<std::size_t>(n * 10 + (replacement[j] - '0'), 100000);
            group(n);
            i = j;
        } else if (next == '{') {
            std::size_t j = i + 2, n = 0;
            for (; j < replacement.size() && is_digit(replacement[j]); ++j) n = std::min<std::size_t>(n * 10 + (replacement[j] - '0'), 100000);
            // Digits and a closing brace are both required. Otherwise only the "$" is copied here
            // and the rest follows as plain text, so "${x}" comes out unchanged.
            if (j > i + 2 && j < replacement.size() && replacement[j] == '}') {
                group(n);
                i = j + 1;
            } else {
                out += '$';
                ++i;
            }
        } else {
            out += '$';
            ++i;
        }
    }
}

}  // namespace

std::expected<Regex, std::string> Regex::compile(std::string_view pattern, bool caseless,
                                                 std::uint32_t match_limit) {
    // UCP makes classes such as \w and \d follow Unicode properties, and DOLLAR_ENDONLY keeps "$"
    // from matching before a final line feed.
    uint32_t options = PCRE2_UTF | PCRE2_UCP | PCRE2_DOLLAR_ENDONLY;
    if (caseless) options |= PCRE2_CASELESS;
    int error = 0;
    PCRE2_SIZE error_offset = 0;
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options, &error,
                                     &error_offset, nullptr);
    if (!code) {
        PCRE2_UCHAR message[256];
        pcre2_get_error_message(error, message, sizeof message);
        return std::unexpected("bad pattern at offset " + std::to_string(error_offset) + ": " +
                               reinterpret_cast<const char*>(message));
    }
    // JIT is only a speed-up; the interpreter serves when it is unavailable.
    pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
    auto owned = std::make_shared<Code>();
    // From here the Code frees the pattern, also on the early return below.
    owned->code = code;
    uint32_t groups = 0;
    pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &groups);
    owned->groups = groups;
    // A limit of 0 leaves PCRE2's default in force. The limit applies to each engine call, so a
    // search for many matches starts afresh with every one.
    if (match_limit > 0) {
        owned->context = pcre2_match_context_create(nullptr);
        if (owned->context == nullptr) return std::unexpected(std::string("out of memory"));
        pcre2_set_match_limit(owned->context, match_limit);
    }
    return Regex(std::move(owned));
}

std::size_t Regex::group_count() const { return code_->groups; }

// A match anywhere in the subject is enough; the pattern need not cover all of it.
bool Regex::matches(std::string_view subject) const { return find(subject).has_value(); }

std::optional<Match> Regex::find(std::string_view subject, std::size_t start) const {
    // A start beyond the text or inside a character finds nothing. The subject is passed whole
    // with its start, so positions count from its beginning and a lookbehind can see what comes
    // before.
    if (!valid_utf8(subject) || !at_boundary(subject, start)) return std::nullopt;
    MatchData data(pcre2_match_data_create_from_pattern(code_->code, nullptr));
    if (!data) return std::nullopt;
    return match_at(*code_, data.get(), subject, start, 0);
}

std::vector<Match> Regex::find_all(std::string_view subject) const {
    std::vector<Match> all;
    // The answer of each_match is not used: if the engine gives up, the matches found so far are
    // returned.
    each_match(*code_, subject, [&](Match m) {
        all.push_back(std::move(m));
        return true;
    });
    return all;
}

std::string Regex::replace_all(std::string_view subject, std::string_view replacement) const {
    std::string out;
    std::size_t copied = 0;
    each_match(*code_, subject, [&](Match m) {
        // copied is the end of the last match; the text between it and this match goes over
        // unchanged.
        out += subject.substr(copied, m.begin() - copied);
        expand(out, replacement, subject, m);
        copied = m.end();
        return true;
    });
    // The tail after the last match. If the engine gave up, it is everything not reached yet, left
    // unreplaced.
    out += subject.substr(copied);
    return out;
}

std::expected<std::string, std::string> Regex::replace_all_within_limit(std::string_view subject,
                                                                         std::string_view replacement) const {
    std::string out;
    std::size_t copied = 0;
    const bool whole = each_match(*code_, subject, [&](Match m) {
        out += subject.substr(copied, m.begin() - copied);
        expand(out, replacement, subject, m);
        copied = m.end();
        return true;
    });
    // Here giving up is an error, so a caller never gets a half-replaced text.
    if (!whole) return std::unexpected(std::string("the pattern gave up before the end of the text"));
    out += subject.substr(copied);
    return out;
}

std::string Regex::replace_first(std::string_view subject, std::string_view replacement) const {
    std::string out;
    std::size_t copied = 0;
    each_match(*code_, subject, [&](Match m) {
        out += subject.substr(0, m.begin());
        expand(out, replacement, subject, m);
        copied = m.end();
        // Ends the search after one match. Without a match copied stays 0 and the whole subject is
        // copied below.
        return false;
    });
    out += subject.substr(copied);
    return out;
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out.append(separator);
        out.append(parts[i]);
    }
    return out;
}

std::string one_decimal(double value) {
    char text[32];
    // Rounds rather than cuts: 0.96 gives "1.0".
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

}  // namespace tovik::core
