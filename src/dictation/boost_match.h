// Vocabulary boost, text side: the user's terms, candidate spans that look like a term by spelling, the
// span rewrite, the word-level difference of two texts and the rule that protects real words.
// Pure functions of their arguments; any thread.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

namespace tovik::dictation {

// True for a real, correctly spelled word; called with one lower-case word.
using WordTest = std::function<bool(const std::string& word)>;

// A span of recognised words that looks like `term`.
struct BoostCandidate {
    std::string term;
    std::size_t start = 0;
    std::size_t count = 1;
    float score = 0.0f;
    bool operator==(const BoostCandidate&) const = default;
};

// One run of words that differs between an old text and its rewrite. count is the number of old words
// (0 for a pure insertion, where start is the index of the old word that follows it).
struct WordChange {
    std::string heard;
    std::string wanted;
    std::size_t start = 0;
    std::size_t count = 0;
    bool operator==(const WordChange&) const = default;
};

// One step of the walk over the vocabulary that yields the unique terms: white space collapsed,
// entries of fewer than 3 characters and repeats ignoring case dropped, the first form kept.
struct TermWalk {
    std::vector<std::string>::const_iterator next;
    std::vector<std::string>::const_iterator end;
    std::unordered_set<std::string> seen;
};
TermWalk term_walk(const std::vector<std::string>& vocabulary);
std::optional<std::string> next_unique_term(TermWalk& walk);

// The terms of the vocabulary, in the user's order.
std::vector<std::string> vocabulary_set(const std::vector<std::string>& vocabulary);

// Per white-space piece only the characters keep() accepts; empty pieces dropped; joined with single
// spaces.
std::string filter_words(std::string_view text, bool (*keep)(char32_t));

// Lower-cased; per white-space piece only letters, digits, ' and - kept; empty pieces dropped; joined
// with single spaces.
std::string normalize_phrase(std::string_view text);

// 1 − Levenshtein distance ÷ the longer length, over characters; two empty texts give 1.
float term_similarity(std::string_view a, std::string_view b);

// The text split on Unicode white space; the views point into text.
std::vector<std::string_view> split_words(std::string_view text);

// words[from, to) joined with single spaces.
template <typename Words>
std::string join_words(const Words& words, std::size_t from, std::size_t to) {
    std::string out;
    for (std::size_t i = from; i < to; ++i) {
        if (i > from) out += ' ';
        out += words[i];
    }
    return out;
}

struct MatchResult {
    std::vector<BoostCandidate> candidates;
    std::vector<WordChange> kept;  // changes of candidates dropped because every change was protected
};
MatchResult match_terms(std::string_view text, const std::vector<std::string>& terms, const WordTest& word_test);

// The candidates of match_terms over the vocabulary's terms.
std::vector<BoostCandidate> find_boost_candidates(std::string_view text, const std::vector<std::string>& vocabulary,
                                                  const WordTest& word_test);

// Writes each span's term over its words, keeping the punctuation before the first word and after the
// last, and a capital first letter. spans: sorted by start, disjoint, inside words; a violation ends the
// process (it is a programming error), never a read outside words.
std::string apply_spans(const std::vector<std::string_view>& words, const std::vector<BoostCandidate>& spans);

// Lower-cased, then stripped at both ends of everything that is not a letter or digit.
std::string word_key(std::string_view word);

// The runs of words that differ (compared on word keys), in text order.
std::vector<WordChange> word_diff(std::string_view old_text, std::string_view new_text);

// Whether the change would overwrite a real word (or a piece of a term) and must be left alone.
bool is_protected_change(std::string_view heard, std::string_view wanted, const std::vector<std::string>& terms,
                         const WordTest& word_test);

}  // namespace tovik::dictation
