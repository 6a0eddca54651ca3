// Text helpers: UTF-8 checks and slicing, Unicode case mapping and properties (tables), and a PCRE2 regex.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tovik::core {

// Whether bytes are well-formed UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF).
bool valid_utf8(std::string_view bytes);

// The lines of a text, each without its "\n" and a "\r" before it; a last "\n" starts no line.
std::vector<std::string_view> text_lines(std::string_view text);

// One decoded code point: `cp` is U+FFFD and `length` 1 for a byte that does not start a well-formed
// sequence. `length` is never 0 while bytes remain.
struct Utf8Char {
    char32_t cp = 0;
    std::size_t length = 0;
};
// Decodes the code point that starts at byte `offset` (which must be < bytes.size()).
Utf8Char decode_utf8(std::string_view bytes, std::size_t offset);

// Calls f(char32_t cp, std::size_t byte_offset) for every code point, invalid bytes as U+FFFD.
template <typename F>
void for_each_char(std::string_view bytes, F&& f) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        Utf8Char c = decode_utf8(bytes, i);
        f(c.cp, i);
        i += c.length;
    }
}

// Appends the UTF-8 encoding of cp (U+FFFD for surrogates and values above U+10FFFF).
void append_utf8(std::string& out, char32_t cp);

// Number of code points (each invalid byte counts as one).
std::size_t char_count(std::string_view bytes);

// The first n code points; never splits a character.
std::string first_chars(std::string_view bytes, std::size_t n);

// Full Unicode case mapping in the root locale ("ß" upper-cases to "SS"). Invalid bytes become U+FFFD.
std::string to_lower(std::string_view bytes);
std::string to_upper(std::string_view bytes);

// The Unicode properties Alphabetic and White_Space.
bool is_alphabetic(char32_t cp);
bool is_white_space(char32_t cp);
// General category Nd, Nl or No.
bool is_numeric(char32_t cp);
// is_alphabetic or is_numeric.
bool is_alphanumeric(char32_t cp);
// The Unicode properties Lowercase and Uppercase.
bool is_lowercase(char32_t cp);
bool is_uppercase(char32_t cp);

// The code points of bytes (invalid bytes as U+FFFD), and back to UTF-8.
std::u32string to_chars(std::string_view bytes);
std::string from_chars(std::u32string_view chars);

// bytes without leading and trailing White_Space characters.
std::string_view trim(std::string_view bytes);
// text without blanks and tabs at either end.
std::string_view trim_blanks_tabs(std::string_view text);
// A line of a text file, or a piece of one, without blanks and tabs at either end and without carriage
// returns among those at its end (a file written with CRLF line ends).
std::string_view trim_line_blanks(std::string_view text);
// text without the code points for which `drop` is true at either end.
std::string trim_code_points_if(std::string_view text, const std::function<bool(char32_t)>& drop);
// text without the code points in `chars` at either end.
std::string trim_code_points(std::string_view text, std::u32string_view chars);
// The pieces of text between line feeds, in order (n line feeds give n + 1 pieces; a carriage return
// stays with its piece).
std::vector<std::string_view> split_lines(std::string_view text);
// text with every line feed turned into a blank.
std::string line_feeds_to_blanks(std::string text);
// text with every `from` replaced by `to`, left to right (a replacement is not searched again).
std::string replace_all(std::string text, std::string_view from, std::string_view to);
// The environment variable `name` when it is set and valid UTF-8, else `fallback`.
std::string env_text_or(const char* name, std::string_view fallback);

// A byte range of a subject; `set` is false for a capture group that took no part in the match.
struct Span {
    std::size_t begin = 0;
    std::size_t end = 0;
    bool set = false;

    std::size_t size() const { return end - begin; }
    std::string_view in(std::string_view subject) const {
        return set ? subject.substr(begin, end - begin) : std::string_view();
    }
};

// One match: groups[0] is the whole match, groups[i] capture group i. Offsets are bytes of the subject.
struct Match {
    std::vector<Span> groups;

    std::size_t begin() const { return groups[0].begin; }
    std::size_t end() const { return groups[0].end; }
};

// A compiled PCRE2 pattern (UTF, UCP, DOLLAR_ENDONLY: Unicode \b, \w, \s, \p{L}; "$" only at the very end).
// Copies share the compiled code; every call uses its own match data, so one Regex may be used by many
// threads at once. A subject that is not valid UTF-8 never matches.
class Regex {
public:
    // Error text: "bad pattern at offset {n}: {PCRE2 message}". A match_limit above 0 bounds the engine's
    // work per match attempt (PCRE2's match limit); 0 keeps PCRE2's default.
    static std::expected<Regex, std::string> compile(std::string_view pattern, bool caseless = false,
                                                     std::uint32_t match_limit = 0);

    // Whether the pattern matches anywhere in subject.
    bool matches(std::string_view subject) const;
    // The first match at or after byte `start`; a start past the end or inside a character finds nothing.
    std::optional<Match> find(std::string_view subject, std::size_t start = 0) const;
    // Every non-overlapping match, left to right; an empty match advances by one character.
    std::vector<Match> find_all(std::string_view subject) const;
    // Every match replaced by replacement, in which $n and ${n} insert capture group n (nothing when the
    // group does not exist or took no part), $$ inserts a dollar sign and any other "$" stands for itself.
    // A subject that is not valid UTF-8 comes back unchanged.
    std::string replace_all(std::string_view subject, std::string_view replacement) const;
    // replace_all, or an error when the engine gave up (match limit) before the end of the subject.
    std::expected<std::string, std::string> replace_all_within_limit(std::string_view subject,
                                                                     std::string_view replacement) const;
    // The same for the first match only.
    std::string replace_first(std::string_view subject, std::string_view replacement) const;

    // Number of capture groups.
    std::size_t group_count() const;

    struct Code;

private:
    explicit Regex(std::shared_ptr<const Code> code) : code_(std::move(code)) {}
    std::shared_ptr<const Code> code_;
};

// The number with one digit after the point ("2.5", "-0.1"), as printf's "%.1f" writes it.
std::string one_decimal(double value);

// The parts with the separator between them.
std::string join(const std::vector<std::string>& parts, std::string_view separator);

}  // namespace tovik::core
