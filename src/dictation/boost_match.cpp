/*
 * Finds runs of recognised words that are spelled almost like a user's term and rewrites the text
 * with the term in their place. match_terms normalises words and terms, scores neighbouring words
 * against each term by edit distance, then tries each surviving span on its own through
 * apply_spans and word_diff and lets is_protected_change judge the outcome. Candidates hold
 * indexes into split_words(text), so they must be applied to that same split. They come out
 * grouped by term and may overlap, so a caller has to choose and sort them before passing several
 * to apply_spans at once. Nothing is remembered between calls; the word sets are constant lookup
 * tables.
 */
#include "dictation/boost_match.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include "core/text.h"

namespace tovik::dictation {

namespace {

// A span of two or more words holding one of these needs a higher similarity.
const std::unordered_set<std::string_view> kFunctionWords = {
    "a",    "an",   "the",   "some",  "any", "no",    "every", "each",  "all",   "and",    "or",      "but",
    "so",   "if",   "then",  "than",  "as",  "in",    "on",    "at",    "to",    "for",    "of",      "with",
    "by",   "from", "up",    "down",  "out", "about", "into",  "over",  "after", "before", "between", "under",
    "is",   "are",  "was",   "were",  "be",  "been",  "being", "am",    "have",  "has",    "had",     "do",
    "does", "did",  "will",  "would", "can", "could", "i",     "you",   "he",    "she",    "it",      "we",
    "they", "me",   "him",   "her",   "us",  "them",  "my",    "your",  "his",   "its",    "our",     "their",
    "this", "that", "these", "those", "who", "what",  "which", "where", "when",  "how",    "why"};

// A single word that is one of these (or a function word) is never a candidate.
const std::unordered_set<std::string_view> kCommonExtra = {
    "go",   "goes",  "went", "come", "comes", "came",  "get",     "got",  "take", "took", "make",  "made",  "say",
    "said", "see",   "saw",  "know", "knew",  "think", "thought", "just", "also", "only", "even",  "still", "now",
    "here", "there", "very", "well", "back",  "way",   "own",     "new",  "old",  "good", "great", "first", "last"};

// The lookup is exact, so w must already be lower-case and free of punctuation, as
// normalize_phrase leaves it.
bool is_function_word(std::string_view w) { return kFunctionWords.contains(w); }
bool is_common_word(std::string_view w) { return kFunctionWords.contains(w) || kCommonExtra.contains(w); }

// Byte offsets of the first and one past the last letter or digit; none when the word has none.
std::optional<std::pair<std::size_t, std::size_t>> alnum_bounds(std::string_view word) {
    std::optional<std::size_t> first;
    std::size_t end = 0;
    core::for_each_char(word, [&](char32_t cp, std::size_t at) {
        if (!core::is_alphanumeric(cp)) return;
        if (!first) first = at;
        // Overwritten at every letter or digit, so it ends just past the last one, and punctuation
        // inside the word stays within the bounds: "(it's)," gives 1 and 5. The character's byte
        // length is added because offsets count bytes, not characters.
        end = at + core::decode_utf8(word, at).length;
    });
    if (!first) return std::nullopt;
    return std::pair{*first, end};
}

std::string strip_non_alnum(std::string_view word) {
    const auto bounds = alnum_bounds(word);
    if (!bounds) return {};
    return std::string(word.substr(bounds->first, bounds->second - bounds->first));
}

// The Levenshtein distance of a and b, or, once every distance of a row exceeds give_up, that row's
// least distance (a lower bound of the true one, above give_up). One row of distances is kept: on the
// stack for a word, on the heap for anything longer. Not a thread_local: on Windows a thread's own
// storage can be freed before its destructors run.
std::size_t edit_distance(std::u32string_view a, std::u32string_view b, std::size_t give_up) {
    constexpr std::size_t kStackRow = 64;
    std::array<std::size_t, kStackRow> stack_row;
    std::vector<std::size_t> heap_row;
    std::span<std::size_t> row;
    // The row needs one cell more than b has characters, so up to 63 characters fit on the stack.
    if (b.size() < kStackRow) {
        row = std::span(stack_row).first(b.size() + 1);
    } else {
        heap_row.resize(b.size() + 1);
        row = heap_row;
    }
    // Row zero: building the first j characters of b from nothing takes j insertions. This also
    // gives the uninitialised stack cells their first values.
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        std::size_t lowest = row[0];
        for (std::size_t j = 1; j <= b.size(); ++j) {
            // The cell still holds the previous row's value; it is saved before being overwritten
            // because the next column needs it as its diagonal.
            const std::size_t above = row[j];
            // The cheapest of dropping a's character, inserting b's, or pairing the two, which is
            // free when they are equal.
            row[j] = std::min({above + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
            lowest = std::min(lowest, row[j]);
        }
        // No later cell can be lower than the least of this row, since each is built from earlier
        // ones by adding 0 or 1. Stopping here therefore still returns a valid lower bound.
        if (lowest > give_up) return lowest;
    }
    return row[b.size()];
}

// longest must not be 0; both callers return before that. A distance of 2 over 8 characters gives
// 0.75.
float similarity_of(std::size_t distance, std::size_t longest) {
    return static_cast<float>(1.0 - static_cast<double>(distance) / static_cast<double>(longest));
}

float similarity32(std::u32string_view a, std::u32string_view b) {
    const std::size_t longest = std::max(a.size(), b.size());
    if (longest == 0) return 1.0f;
    // The distance never exceeds the longer length, so with that as the limit the early exit
    // cannot fire and the result is exact.
    return similarity_of(edit_distance(a, b, longest), longest);
}

// The lowest similarity that can admit a candidate.
constexpr float kLowestThreshold = 0.65f;

// similarity32 where it could reach kLowestThreshold; below that only an upper bound, which is enough:
// such a value never admits a candidate and never hides one.
float matching_similarity(std::u32string_view a, std::u32string_view b) {
    const std::size_t longest = std::max(a.size(), b.size());
    if (longest == 0) return 1.0f;
    // One edit changes the length by at most one, so the length gap is already a lower bound of
    // the distance.
    const std::size_t gap = a.size() > b.size() ? a.size() - b.size() : b.size() - a.size();
    // One more than the largest distance that can still reach the threshold, for rounding's sake.
    const std::size_t allowed = static_cast<std::size_t>((1.0 - kLowestThreshold) * static_cast<double>(longest)) + 1;
    // For a longest of 10 characters allowed is 3 + 1 = 4, so a gap of 5 returns 0.5 without
    // computing any distance row.
    if (gap > allowed) return similarity_of(gap, longest);
    return similarity_of(edit_distance(a, b, allowed), longest);
}

}  // namespace

// The walk holds iterators into vocabulary, so the vector must outlive it and stay unmodified
// while it is in use.
TermWalk term_walk(const std::vector<std::string>& vocabulary) {
    return TermWalk{vocabulary.begin(), vocabulary.end(), {}};
}

std::optional<std::string> next_unique_term(TermWalk& walk) {
    while (walk.next != walk.end) {
        // The iterator moves on before the entry is judged, so a skipped entry is not visited
        // again and the next call resumes after the one returned.
        const std::vector<std::string_view> pieces = split_words(*walk.next++);
        std::string joined = join_words(pieces, 0, pieces.size());
        // Joining spaces count as characters here, so "a b" is long enough. Short entries are
        // skipped before they reach seen.
        if (core::char_count(joined) < 3) continue;
        if (!walk.seen.insert(core::to_lower(joined)).second) continue;
        return joined;
    }
    return std::nullopt;
}

std::vector<std::string> vocabulary_set(const std::vector<std::string>& vocabulary) {
    std::vector<std::string> terms;
    TermWalk walk = term_walk(vocabulary);
    while (auto term = next_unique_term(walk)) terms.push_back(std::move(*term));
    return terms;
}

// keep is a plain function pointer, so a lambda passed here cannot capture anything.
std::string filter_words(std::string_view text, bool (*keep)(char32_t)) {
    std::string out;
    for (std::string_view piece : split_words(text)) {
        std::string kept;
        core::for_each_char(piece, [&](char32_t cp, std::size_t) {
            if (keep(cp)) core::append_utf8(kept, cp);
        });
        if (kept.empty()) continue;
        if (!out.empty()) out += ' ';
        out += kept;
    }
    return out;
}

// Quotes, commas and brackets go, while inner hyphens and apostrophes stay: "(Foo-Bar), said"
// becomes "foo-bar said". A lone dash survives as a word of its own.
std::string normalize_phrase(std::string_view text) {
    return filter_words(core::to_lower(text),
                        [](char32_t cp) { return core::is_alphanumeric(cp) || cp == U'\'' || cp == U'-'; });
}

// Compares the characters as given, so a difference in case counts as an edit.
float term_similarity(std::string_view a, std::string_view b) {
    return similarity32(core::to_chars(a), core::to_chars(b));
}

std::vector<std::string_view> split_words(std::string_view text) {
    constexpr std::size_t kNone = std::string_view::npos;
    std::vector<std::string_view> words;
    std::size_t start = kNone;
    core::for_each_char(text, [&](char32_t cp, std::size_t at) {
        if (core::is_white_space(cp)) {
            // A word is stored only when one is open, so leading, trailing and repeated white
            // space yields no empty pieces.
            if (start != kNone) words.push_back(text.substr(start, at - start));
            start = kNone;
        } else if (start == kNone) {
            start = at;
        }
    });
    // The last word has no white space after it to close it.
    if (start != kNone) words.push_back(text.substr(start));
    return words;
}

MatchResult match_terms(std::string_view text, const std::vector<std::string>& terms, const WordTest& word_test) {
    MatchResult result;
    const std::vector<std::string_view> words = split_words(text);
    if (terms.empty() || words.empty()) return result;

    const std::size_t nw = words.size();
    std::vector<std::string> w(nw);
    std::vector<std::u32string> w32(nw);
    for (std::size_t i = 0; i < nw; ++i) {
        // A word that normalises to nothing keeps its empty slot, so index i means the same word
        // in words, w and w32, and candidate positions fit the original split.
        w[i] = normalize_phrase(words[i]);
        w32[i] = core::to_chars(w[i]);
    }
    std::vector<std::string> t(terms.size());
    std::unordered_set<std::string> normalized_terms;
    for (std::size_t k = 0; k < terms.size(); ++k) {
        t[k] = normalize_phrase(terms[k]);
        normalized_terms.insert(t[k]);
    }
    const auto is_term = [&](const std::string& s) { return normalized_terms.contains(s); };

    std::vector<BoostCandidate> raw;
    for (std::size_t k = 0; k < terms.size(); ++k) {
        if (t[k].empty()) continue;
        const std::u32string tk = core::to_chars(t[k]);
        // normalize_phrase joins with single spaces, so the spaces plus one are the term's word
        // count.
        const std::size_t n = static_cast<std::size_t>(std::count(t[k].begin(), t[k].end(), ' ')) + 1;
        if (n == 1) {
            const std::size_t tc = tk.size();
            // Each word's similarity to the term, once.
            std::vector<float> alone(nw);
            for (std::size_t i = 0; i < nw; ++i) alone[i] = matching_similarity(w32[i], tk);
            std::u32string joined;
            for (std::size_t i = 0; i < nw; ++i) {
                // A word that already spells any term, not just this one, is never the start of a
                // span, so one term cannot overwrite another.
                if (w[i].empty() || w[i] == t[k] || is_term(w[i])) continue;
                float s = alone[i];
                std::size_t span = 1;
                if (tc > 3) {
                    // A neighbour that nearly spells the term alone must not be swallowed. For the
                    // term "lighthouse", "run lighthouse" joined scores 1 − 3/13 ≈ 0.77, which
                    // would pass and delete "run".
                    if (i + 1 < nw && !w[i + 1].empty() && alone[i + 1] < 0.9f) {
                        joined.assign(w32[i]).append(w32[i + 1]);
                        const float s2 = matching_similarity(joined, tk);
                        // Strictly greater, so on a tie the shorter span wins and fewer words are
                        // overwritten. "light house" joined scores 1.0 against "lighthouse" and
                        // takes both words.
                        if (s2 > s) {
                            span = 2;
                            s = s2;
                        }
                    }
                    // Three words are tried only for terms of eight or more characters. Both
                    // neighbours are tested here because this branch does not depend on the
                    // two-word one having run.
                    if (tc > 7 && i + 2 < nw && !w[i + 1].empty() && !w[i + 2].empty() && alone[i + 1] < 0.9f &&
                        alone[i + 2] < 0.9f) {
                        joined.assign(w32[i]).append(w32[i + 1]).append(w32[i + 2]);
                        const float s3 = matching_similarity(joined, tk);
                        if (s3 > s) {
                            span = 3;
                            s = s3;
                        }
                    }
                }
                float threshold = 0.65f;
                if (span == 1) {
                    // Applies to a word standing alone; inside a longer span a common word is
                    // allowed.
                    if (is_common_word(w[i])) continue;
                    const std::size_t wc = w32[i].size();
                    // Similarity cannot exceed the ratio of the lengths, so raising the bar to 0.8
                    // rules these words out: four letters against a six-letter term reach at most
                    // 1 − 2/6 ≈ 0.67.
                    if (wc <= 4 && static_cast<float>(wc) / static_cast<float>(tc) < 0.75f) threshold = 0.8f;
                } else {
                    for (std::size_t j = i; j < i + span; ++j) {
                        // One function word anywhere in the span is enough to raise the bar for
                        // the whole span.
                        if (is_function_word(w[j])) threshold = 0.85f;
                    }
                }
                if (s >= threshold) raw.push_back({terms[k], i, span, s});
            }
            continue;
        }
        // Spans of about the term's length.
        for (std::size_t len = n; len <= std::min<std::size_t>(n + 1, 4); ++len) {
            // The lengths tried are n and n + 1, capped at four words, so a term of five or more
            // words is matched only by the run-together pass below.
            for (std::size_t s = 0; s + len <= nw; ++s) {
                std::string span_text;
                for (std::size_t j = s; j < s + len; ++j) {
                    // An empty word adds no text but still counts towards len, so the rewrite will
                    // cover it too.
                    if (w[j].empty()) continue;
                    if (!span_text.empty()) span_text += ' ';
                    span_text += w[j];
                }
                // A span that reads exactly as this term or another one is already right and is
                // left as it is.
                if (span_text.empty() || span_text == t[k] || is_term(span_text)) continue;
                const float v = matching_similarity(core::to_chars(span_text), tk);
                if (v >= 0.65f) raw.push_back({terms[k], s, len, v});
            }
        }
        // The term heard as fewer words, run together.
        std::u32string g;
        for (char32_t c : tk) {
            if (c != U' ') g += c;
        }
        for (std::size_t len = 1; len < n; ++len) {
            for (std::size_t s = 0; s + len <= nw; ++s) {
                std::u32string joined;
                bool usable = true;
                for (std::size_t j = s; j < s + len; ++j) {
                    joined += w32[j];
                    // One word that is empty or already a term disqualifies the whole span, unlike
                    // the pass above, which skips empty words.
                    if (w[j].empty() || is_term(w[j])) usable = false;
                }
                if (joined.empty() || !usable) continue;
                float threshold = 0.65f;
                if (len == 1) {
                    if (is_common_word(w[s])) continue;
                    if (joined.size() <= 4 &&
                        static_cast<float>(joined.size()) / static_cast<float>(g.size()) < 0.75f) {
                        threshold = 0.8f;
                    }
                } else {
                    for (std::size_t j = s; j < s + len; ++j) {
                        if (is_function_word(w[j])) threshold = 0.85f;
                    }
                }
                // Both sides are without spaces; measured against tk, each space in the term would
                // cost an edit. For "data lake house", the heard "datalake house" scores 1.0 this
                // way.
                const float v = matching_similarity(joined, g);
                if (v >= threshold) raw.push_back({terms[k], s, len, v});
            }
        }
    }

    // Protection filter: a candidate whose every change would overwrite a real word is set aside.
    for (BoostCandidate& candidate : raw) {
        // Each candidate is tried alone on the original words, so overlapping candidates do not
        // affect one another's verdict.
        const std::string rewritten = apply_spans(words, {candidate});
        const std::vector<WordChange> changes = word_diff(text, rewritten);
        // No change on word keys means the span differed only in outer marks, as "lighthouse-"
        // does from "lighthouse". Such a candidate is dropped without being listed as kept.
        if (changes.empty()) continue;
        const bool replaceable = std::any_of(changes.begin(), changes.end(), [&](const WordChange& c) {
            return !is_protected_change(c.heard, c.wanted, terms, word_test);
        });
        // A single unprotected change admits the whole span, including any protected words in it.
        if (replaceable) {
            result.candidates.push_back(std::move(candidate));
            continue;
        }
        for (const WordChange& change : changes) {
            // Several candidates can propose the same change, so it is listed once.
            if (std::find(result.kept.begin(), result.kept.end(), change) == result.kept.end()) {
                result.kept.push_back(change);
            }
        }
    }
    return result;
}

// Discards the kept list; call match_terms directly when the protected changes are needed.
std::vector<BoostCandidate> find_boost_candidates(std::string_view text, const std::vector<std::string>& vocabulary,
                                                  const WordTest& word_test) {
    return match_terms(text, vocabulary_set(vocabulary), word_test).candidates;
}

std::string apply_spans(const std::vector<std::string_view>& words, const std::vector<BoostCandidate>& spans) {
    std::vector<std::string> out;
    out.reserve(words.size());
    std::size_t b = 0;
    for (const BoostCandidate& span : spans) {
        // start is checked against the size before the subtraction, which would otherwise wrap
        // around. The comparison with b catches both unsorted and overlapping spans.
        if (span.count == 0 || span.start < b || span.start > words.size() || span.count > words.size() - span.start) {
            std::fputs("internal error: boost spans out of order or outside the words\n", stderr);
            std::abort();
        }
        for (std::size_t i = b; i < span.start; ++i) out.emplace_back(words[i]);
        const std::string_view first = words[span.start];
        const std::string_view last = words[span.start + span.count - 1];
        const auto first_bounds = alnum_bounds(first);
        const auto last_bounds = alnum_bounds(last);
        // Only the outer marks survive: "(light" and "house)," become "(lighthouse),", while
        // punctuation between the span's words is lost. A first word without letters or digits is
        // kept whole as the prefix.
        const std::string_view prefix = first_bounds ? first.substr(0, first_bounds->first) : first;
        const std::string_view suffix = last_bounds ? last.substr(last_bounds->second) : last;
        std::string term = span.term;
        if (first_bounds && !term.empty()) {
            const char32_t lead = core::decode_utf8(first, first_bounds->first).cp;
            const core::Utf8Char head = core::decode_utf8(term, 0);
            // Only ever raises a letter: "Light house" opening a sentence gives "Lighthouse" for
            // the term "lighthouse", while a term with its own capital keeps it after a lower-case
            // word.
            if (core::is_uppercase(lead) && core::is_lowercase(head.cp)) {
                std::string one;
                core::append_utf8(one, head.cp);
                // head.length is in bytes, so the whole first character is cut off even when it
                // takes several.
                term = core::to_upper(one) + term.substr(head.length);
            }
        }
        out.push_back(std::string(prefix) + term + std::string(suffix));
        b = span.start + span.count;
    }
    for (std::size_t i = b; i < words.size(); ++i) out.emplace_back(words[i]);
    return join_words(out, 0, out.size());
}

std::string word_key(std::string_view word) { return strip_non_alnum(core::to_lower(word)); }

std::vector<WordChange> word_diff(std::string_view old_text, std::string_view new_text) {
    const std::vector<std::string_view> a = split_words(old_text);
    const std::vector<std::string_view> b = split_words(new_text);
    std::vector<std::string> ka(a.size()), kb(b.size());
    for (std::size_t i = 0; i < a.size(); ++i) ka[i] = word_key(a[i]);
    for (std::size_t j = 0; j < b.size(); ++j) kb[j] = word_key(b[j]);
    const std::size_t cols = b.size() + 1;
    // Cell (i, j) holds the length of the longest common subsequence of the old words from i and
    // the new words from j. The extra last row and column stay 0 for the empty remainders.
    std::vector<std::size_t> lcs((a.size() + 1) * cols, 0);
    const auto at = [&](std::size_t i, std::size_t j) -> std::size_t& { return lcs[i * cols + j]; };
    // Filled from the end, because each cell reads the ones after it and the walk below goes
    // forward.
    for (std::size_t i = a.size(); i-- > 0;) {
        for (std::size_t j = b.size(); j-- > 0;) {
            at(i, j) = ka[i] == kb[j] ? at(i + 1, j + 1) + 1 : std::max(at(i + 1, j), at(i, j + 1));
        }
    }

    std::vector<WordChange> out;
    std::vector<std::string_view> pending;
    // Closes the unmatched run: old words r up to i against the pending new ones. Equal counts are
    // paired word by word, so each pair is judged for protection separately; otherwise the run is
    // one change, as "light house" to "lighthouse" with count 2. With both sides empty nothing is
    // added.
    const auto flush = [&](std::size_t r, std::size_t i) {
        const std::size_t m = i - r;
        if (m != pending.size()) {
            out.push_back({join_words(a, r, i), join_words(pending, 0, pending.size()), r, m});
        } else {
            for (std::size_t k = 0; k < m; ++k)
                out.push_back({std::string(a[r + k]), std::string(pending[k]), r + k, 1});
        }
        pending.clear();
    };
    std::size_t i = 0, j = 0, r = 0;
    while (true) {
        if (i < a.size() && j < b.size() && ka[i] == kb[j]) {
            flush(r, i);
            ++i;
            ++j;
            r = i;
        } else if (i == a.size() && j == b.size()) {
            // Reports a difference that runs to the end of the texts, where no matching word
            // follows to trigger the flush.
            flush(r, i);
            break;
        } else if (j == b.size()) {
            ++i;
        } else if (i == a.size()) {
            pending.push_back(b[j++]);
        } else if (at(i, j + 1) < at(i + 1, j)) {
            // Dropping this old word keeps more matches ahead. It needs no storing, since the
            // distance from r to i already records it; on a tie the new word is taken first.
            ++i;
        } else {
            pending.push_back(b[j++]);
        }
    }
    return out;
}

// The checks run in order and the first that applies decides; being part of a term therefore
// outranks the length rule further down.
bool is_protected_change(std::string_view heard, std::string_view wanted, const std::vector<std::string>& terms,
                         const WordTest& word_test) {
    const std::string h = core::to_lower(strip_non_alnum(heard));
    const std::string w = strip_non_alnum(wanted);
    // A pure insertion or a heard piece of bare punctuation overwrites no word.
    if (h.empty()) return false;
    // Only one word replacing one word can be protected; joining or splitting words, as in "light
    // house" to "lighthouse", is open to change.
    if (h.find(' ') != std::string::npos || w.find(' ') != std::string::npos) return false;
    if (h == core::to_lower(w)) return false;
    for (const std::string& term : terms) {
        const std::string lower = core::to_lower(term);
        std::size_t from = 0;
        while (from <= lower.size()) {
            const std::size_t space = lower.find(' ', from);
            const std::size_t end = space == std::string::npos ? lower.size() : space;
            // With "harbor light" among the terms, a heard "light" is protected whichever term
            // wants its place. Pieces are compared with their punctuation, as terms are only
            // lower-cased here.
            if (std::string_view(lower).substr(from, end - from) == h) return true;
            if (space == std::string::npos) break;
            from = space + 1;
        }
    }
    const std::size_t wc = core::char_count(w);
    // A longer wanted word of at least five characters wins even over a real word: "light" may
    // become "lights", but for "night", of equal length, the word test decides.
    if (wc >= 5 && wc > core::char_count(h)) return false;
    // Without a word test, every heard word that gets this far counts as real and is protected.
    return word_test ? word_test(h) : true;
}

}  // namespace tovik::dictation
