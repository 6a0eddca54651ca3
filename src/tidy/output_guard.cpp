/*
 * Takes hesitation words and back-to-back repeats out of a model's text. Fillers are cut first,
 * because one left between two copies would keep them from being neighbours; then echoes are
 * dropped one at a time until none is found. Positions count code points, so both steps work on
 * UTF-32 text, which is turned back to UTF-8 for the regular expressions and the result. The
 * transcript's words decide whether a doubtful repeat was really spoken.
 */
#include "tidy/output_guard.h"

#include <algorithm>
#include <array>

#include "core/log.h"
#include "core/text.h"
#include "tidy/rules.h"

namespace tovik::tidy {

namespace {

constexpr char32_t kRightQuote = U'\u2019';
constexpr char32_t kEllipsis = U'\u2026';

// A single word from this list is dropped when it is doubled across one blank, even if the
// transcript doubles it too.
constexpr std::array<std::string_view, 20> kShortWords = {"a",  "i",  "an", "or",  "to",  "if",  "we",
                                                          "it", "of", "in", "on",  "my",  "so",  "the",
                                                          "and", "but", "for", "you", "with", "they"};

// A line break or a tab is not among these, so a phrase repeated on the next line is kept.
constexpr std::u32string_view kEchoMarks = U" ,.;:?!\u2014\u2013-";

struct GuardPatterns {
    // When "well, um." loses its filler, "well, ." is left, and this pattern makes it "well.": the
    // comma and the blanks round it give way to the mark.
    core::Regex comma_before_mark = compile_pattern("[ \\t]*,[ \\t]*([,.?!])");
    core::Regex blanks_before_mark = compile_pattern("[ \\t]+([,.?!])");
    core::Regex blank_runs = compile_pattern("[ \\t]{2,}");
};

// Built on first use; the function-local static makes racing first calls safe.
const GuardPatterns& guard_patterns() {
    static const GuardPatterns patterns;
    return patterns;
}

bool is_token_char(char32_t c) { return core::is_alphanumeric(c) || c == U'\'' || c == kRightQuote; }

// Unlike in tokens, a hyphen belongs to the word here, so "uh-huh" is read whole and is no filler.
bool is_filler_word_char(char32_t c) { return core::is_alphanumeric(c) || c == U'-' || c == U'\''; }

std::string lower_token(std::u32string_view chars) {
    std::string text = core::to_lower(core::from_chars(chars));
    // Both apostrophes become one, so that "don’t" and "don't" compare equal.
    std::string out;
    out.reserve(text.size());
    core::for_each_char(text, [&](char32_t cp, std::size_t) { core::append_utf8(out, cp == kRightQuote ? U'\'' : cp); });
    return out;
}

bool is_filler(std::string_view word) {
    if (word == "uhm" || word == "erm") return true;
    // What follows the stem may be empty or a run of its last letter: "um" and "ummm" pass,
    // "umbrella" does not.
    auto drawn_out = [&](std::string_view stem, char tail) {
        if (!word.starts_with(stem)) return false;
        return std::all_of(word.begin() + static_cast<std::ptrdiff_t>(stem.size()), word.end(),
                           [&](char c) { return c == tail; });
    };
    return drawn_out("um", 'm') || drawn_out("uh", 'h');
}

// Whether "oh" (any case, not followed by a letter, digit or "_") comes after white space at `at`.
bool uh_oh_follows(const std::u32string& chars, std::size_t at) {
    if (at >= chars.size() || !core::is_white_space(chars[at])) return false;
    while (at < chars.size() && core::is_white_space(chars[at])) ++at;
    if (at + 2 > chars.size()) return false;
    if ((chars[at] != U'o' && chars[at] != U'O') || (chars[at + 1] != U'h' && chars[at + 1] != U'H')) return false;
    if (at + 2 == chars.size()) return true;
    const char32_t next = chars[at + 2];
    return !(core::is_alphanumeric(next) || next == U'_');
}

// One pass over the text cutting fillers. Returns whether anything was cut.
bool cut_fillers(std::u32string& chars) {
    bool cut = false;
    std::size_t p = 0;
    while (p < chars.size()) {
        if (!is_filler_word_char(chars[p]) || (p > 0 && is_filler_word_char(chars[p - 1]))) {
            ++p;
            continue;
        }
        std::size_t end = p;
        while (end < chars.size() && is_filler_word_char(chars[end])) ++end;
        // Lower case also matters after a cut: in "Um, uh, so" the first cut turns "uh" into "Uh",
        // which must still count as a filler.
        const std::string word = core::to_lower(core::from_chars(std::u32string_view(chars).substr(p, end - p)));
        if (!is_filler(word) || uh_oh_follows(chars, end)) {
            p = end;
            continue;
        }
        // Commas, ellipses and then blanks go with the filler; a full stop or a line break stays,
        // as it belongs to the text around it.
        std::size_t q = end;
        while (q < chars.size() && (chars[q] == U',' || chars[q] == kEllipsis)) ++q;
        while (q < chars.size() && (chars[q] == U' ' || chars[q] == U'\t')) ++q;
        chars.erase(p, q - p);
        cut = true;

        std::size_t before = p;
        while (before > 0 && core::is_white_space(chars[before - 1])) --before;
        // A filler that opened a sentence leaves its capital to the next word: "Done. Um, we left"
        // becomes "Done. We left".
        const bool sentence_start = before == 0 || chars[before - 1] == U'.' || chars[before - 1] == U'?' ||
                                    chars[before - 1] == U'!' || chars[before - 1] == U':';
        if (sentence_start && p < chars.size() && core::is_lowercase(chars[p])) {
            std::string one;
            core::append_utf8(one, chars[p]);
            const std::u32string upper = core::to_chars(core::to_upper(one));
            chars.replace(p, 1, upper);
        }
    }
    return cut;
}

bool is_short_word(std::string_view word) {
    return std::find(kShortWords.begin(), kShortWords.end(), word) != kShortWords.end();
}

std::vector<std::string> collect_guard_words(const std::vector<Token>& tokens, std::size_t from, std::size_t count) {
    std::vector<std::string> words;
    for (std::size_t i = from; i < from + count; ++i) words.push_back(tokens[i].text);
    return words;
}

bool gap_allows_echo(std::u32string_view gap) {
    for (char32_t c : gap) {
        if (kEchoMarks.find(c) == std::u32string_view::npos) return false;
    }
    return gap.find(U"--") == std::u32string_view::npos;
}

bool has_sentence_break(std::u32string_view gap) {
    for (std::u32string_view brk : {U". ", U"? ", U"! ", U"; "}) {
        if (gap.find(brk) != std::u32string_view::npos) return true;
    }
    return false;
}

// A word with a capital inside or a digit, followed by its own tail (eBook book).
bool first_words_match(const std::u32string& chars, const Token& a, const Token& b) {
    if (a.text == b.text) return true;
    // Only an unusual first word may differ from its echo. The "B" inside "eBook" marks it, and
    // "book" is its tail with 4 of 5 letters, so the two match. In "The he" the capital is at the
    // start, which does not count.
    bool marked = false;
    for (std::size_t i = a.start; i < a.end; ++i) {
        if (core::is_numeric(chars[i]) || (i > a.start && core::is_uppercase(chars[i]))) marked = true;
    }
    if (!marked) return false;
    const std::size_t a_len = core::char_count(a.text);
    const std::size_t b_len = core::char_count(b.text);
    return b_len >= 2 && b_len < a_len && a.text.ends_with(b.text);
}

// Finds the first echo to drop (longest first, then leftmost) and cuts it. Returns whether it cut one.
bool drop_one_echo(std::u32string& chars, const std::vector<std::string>& transcript_words) {
    const std::vector<Token> tokens = tokenize_words(chars);
    const std::size_t n = tokens.size();
    for (std::size_t m = std::min<std::size_t>(n / 2, 6); m >= 1; --m) {
        for (std::size_t j = 0; j + 2 * m <= n; ++j) {
            const Token& a_last = tokens[j + m - 1];
            const Token& b_first = tokens[j + m];
            const Token& b_last = tokens[j + 2 * m - 1];
            const std::u32string_view gap = std::u32string_view(chars).substr(a_last.end, b_first.start - a_last.end);
            if (!gap_allows_echo(gap)) continue;
            if (!first_words_match(chars, tokens[j], b_first)) continue;
            bool rest_equal = true;
            for (std::size_t k = 1; k < m; ++k) rest_equal = rest_equal && tokens[j + k].text == tokens[j + m + k].text;
            if (!rest_equal) continue;
            // Across a sentence end, the second copy must also end the text or be followed by a
            // closing mark: "Call me. Call me tomorrow" is kept, as a blank follows the second
            // "me".
            if (has_sentence_break(gap)) {
                const bool ends = b_last.end == chars.size() || chars[b_last.end] == U'.' ||
                                  chars[b_last.end] == U'?' || chars[b_last.end] == U'!';
                if (!ends) continue;
            }
            const bool one_blank = gap == U" ";
            bool drop = false;
            if (one_blank && m >= 2) {
                drop = true;
            } else if (one_blank && m == 1 && is_short_word(b_first.text)) {
                drop = true;
            } else {
                // Here a repeat may be meant, so the transcript decides: "very very" is dropped
                // only when it was not spoken that way. Both copies are looked up because their
                // first words can differ.
                drop = !repeats_back_to_back(transcript_words, collect_guard_words(tokens, j + m, m)) &&
                       !repeats_back_to_back(transcript_words, collect_guard_words(tokens, j, m));
            }
            if (drop) {
                // The gap and the second copy go, so the first copy's spelling and the mark after
                // the second remain.
                chars.erase(a_last.end, b_last.end - a_last.end);
                return true;
            }
        }
    }
    return false;
}

}  // namespace

std::vector<Token> tokenize_words(std::u32string_view chars) {
    std::vector<Token> tokens;
    const std::size_t n = chars.size();
    std::size_t i = 0;
    while (i < n) {
        if (!is_token_char(chars[i])) {
            ++i;
            continue;
        }
        const std::size_t start = i;
        while (i < n && is_token_char(chars[i])) ++i;
        // In "1,000.50" the first run stops at the comma; "000" and then "50" are joined to it,
        // giving one token. A mark with no digit after it ends the word.
        while (i + 1 < n && (chars[i] == U'.' || chars[i] == U',' || chars[i] == U':') && core::is_numeric(chars[i + 1])) {
            std::size_t run_end = i + 1;
            while (run_end < n && core::is_numeric(chars[run_end])) ++run_end;
            // A digit group that runs straight into a letter stays outside the token (10.30am: 10, 30am).
            if (run_end < n && core::is_alphabetic(chars[run_end])) break;
            i = run_end;
        }
        tokens.push_back(Token{lower_token(chars.substr(start, i - start)), start, i});
    }
    return tokens;
}

std::vector<std::string> token_texts(const std::vector<Token>& tokens) {
    std::vector<std::string> words;
    words.reserve(tokens.size());
    for (const Token& token : tokens) words.push_back(token.text);
    return words;
}

bool repeats_back_to_back(const std::vector<std::string>& words, const std::vector<std::string>& phrase) {
    const std::size_t m = phrase.size();
    if (m == 0 || words.size() < 2 * m) return false;
    for (std::size_t i = 0; i + 2 * m <= words.size(); ++i) {
        bool twice = true;
        for (std::size_t k = 0; k < m && twice; ++k) twice = words[i + k] == phrase[k] && words[i + m + k] == phrase[k];
        if (twice) return true;
    }
    return false;
}

std::string guard_output(std::string_view text, std::string_view transcript) {
    std::u32string chars = core::to_chars(text);
    std::string after_fillers;
    // Without a cut the text skips the patterns, so its own spacing is left as it was.
    if (cut_fillers(chars)) {
        const GuardPatterns& patterns = guard_patterns();
        std::string cleaned = core::from_chars(chars);
        cleaned = patterns.comma_before_mark.replace_all(cleaned, "$1");
        cleaned = patterns.blanks_before_mark.replace_all(cleaned, "$1");
        cleaned = patterns.blank_runs.replace_all(cleaned, " ");
        after_fillers = std::string(core::trim_blanks_tabs(cleaned));
    } else {
        after_fillers = std::string(text);
    }

    const std::vector<std::string> transcript_words = token_texts(tokenize_words(core::to_chars(transcript)));
    chars = core::to_chars(after_fillers);
    // A drop makes the token positions stale, so the words are split anew for the next search.
    // Each drop also shortens the text, which ends the loop: "the the the" takes two.
    bool dropped = false;
    while (drop_one_echo(chars, transcript_words)) dropped = true;
    std::string final_text = dropped ? core::from_chars(chars) : after_fillers;

    if (after_fillers != text) core::log_line("guard: dropped a filler");
    if (final_text != after_fillers) core::log_line("guard: dropped an echo");
    return final_text;
}

}  // namespace tovik::tidy
