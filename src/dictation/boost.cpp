/*
 * Corrects the decoded text of a piece towards the vocabulary where the audio supports it.
 * boost_piece finds candidate spans in the text, runs the CTC model on the stretch of audio around
 * them and passes the frame scores to boost_transcript, which drops candidates that fail
 * acoustic_check, resolves overlaps and rewrites the words. The check aligns the term and the
 * heard words to the same frames and compares their scores. Candidate positions index both the
 * split text and the timed words, so these lists must match in length. The early exits hand the
 * text back unchanged.
 */
#include "dictation/boost.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "core/log.h"
#include "core/text.h"
#include "dictation/asr.h"
#include "dictation/ctc.h"

namespace tovik::dictation {

namespace {

// Marks a state that no alignment has reached; any real score wins against it in fmax.
constexpr float kNegInf = -std::numeric_limits<float>::infinity();

// Truncated to an unsigned index; negative and NaN give 0, values beyond the range saturate.
std::size_t saturating_index(double value) {
    // Written as a negated comparison so that NaN ends up here too; converting NaN or an
    // out-of-range double to an integer is undefined.
    if (!(value > 0.0)) return 0;
    if (value >= static_cast<double>(std::numeric_limits<std::size_t>::max())) {
        return std::numeric_limits<std::size_t>::max();
    }
    return static_cast<std::size_t>(value);
}

// Letters, digits and apostrophes of each white-space piece, case kept; empty pieces dropped.
std::string score_text(std::string_view text) {
    // Both the term and the heard words go through this before scoring, so punctuation adds tokens
    // to neither side.
    return filter_words(text, [](char32_t cp) { return core::is_alphanumeric(cp) || cp == U'\''; });
}

}  // namespace

// A token opens a new word when it is the first, has leading white space or follows a token of
// nothing but white space; otherwise it extends the last word and moves its end. Tokens " he",
// "llo", " world" at 0.0, 0.2 and 0.5 without durations give "hello" from 0.0 to 0.28 and "world"
// from 0.5 to 0.58.
std::vector<TimedWord> word_timings(const std::vector<std::string>& tokens, std::span<const float> timestamps,
                                    std::optional<std::span<const float>> durations) {
    std::vector<TimedWord> words;
    bool skipped = false;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const double start = i < timestamps.size() ? static_cast<double>(timestamps[i]) : 0.0;
        const double duration =
            durations && i < durations->size() ? static_cast<double>((*durations)[i]) : static_cast<double>(0.08f);
        const double end = start + duration;
        const std::string& token = tokens[i];
        std::size_t lead = 0;
        while (lead < token.size()) {
            const core::Utf8Char c = core::decode_utf8(token, lead);
            if (!core::is_white_space(c.cp)) break;
            lead += c.length;
        }
        const std::string_view t = std::string_view(token).substr(lead);
        if (t.empty()) {
            skipped = true;
            continue;
        }
        if (words.empty() || skipped || lead > 0) {
            words.push_back({std::string(t), start, end});
        } else {
            words.back().text += t;
            words.back().end = end;
        }
        skipped = false;
    }
    return words;
}

// Finds the best CTC alignment of ids anywhere within frames [first, end) and returns its score
// per token. State 2k + 1 stands for token k and state 2k + 2 for the blank after it; state 0
// stays unreachable. With two different ids scoring −0.2 in the first frame and −0.4 in the next,
// state 3 reaches −0.6 and the result is −0.3.
float ctc_span_score(const std::vector<std::vector<float>>& rows, std::span<const std::uint32_t> ids, std::size_t first,
                     std::size_t end, std::uint32_t blank) {
    const std::size_t m = std::min(rows.size(), end);
    const std::size_t n = ids.size();
    // Each token needs a frame of its own, so 3 ids in 2 frames can't align. The subtraction is
    // valid because first < m was tested before it.
    if (first >= m || n == 0 || n - 1 >= m - first) return kNegInf;
    const std::size_t states = 2 * n + 1;
    std::vector<float> prev(states, kNegInf), cur(states, kNegInf);
    float best = kNegInf;
    for (std::size_t t = first; t < m; ++t) {
        const std::vector<float>& r = rows[t];
        if (blank >= r.size()) return kNegInf;
        for (std::uint32_t id : ids) {
            if (id >= r.size()) return kNegInf;
        }
        std::fill(cur.begin(), cur.end(), kNegInf);
        // Taking at least 0 lets the sequence begin afresh at any frame, so the frames before it
        // cost nothing.
        cur[1] = std::fmax(prev[1], 0.0f) + r[ids[0]];
        if (const float c = std::fmax(prev[1], prev[2]); c != kNegInf) cur[2] = c + r[blank];
        for (std::size_t s = 3; s < states; ++s) {
            float c = std::fmax(prev[s - 1], prev[s]);
            std::uint32_t label = blank;
            if (s % 2 == 1) {
                const std::size_t k = s / 2;
                label = ids[k];
                // The blank between two tokens may be skipped only when they differ; CTC merges
                // equal neighbours, so a doubled token needs a blank to count twice.
                if (ids[k] != ids[k - 1]) c = std::fmax(c, prev[s - 2]);
            }
            if (c != kNegInf) cur[s] = c + r[label];
        }
        // An alignment may end on the last token or its trailing blank. Recording the best at each
        // frame leaves the frames after the end free of cost.
        best = std::fmax(best, std::fmax(cur[2 * n - 1], cur[2 * n]));
        std::swap(prev, cur);
    }
    return best / static_cast<float>(n);
}

bool acoustic_check(const BoostContext& context, const BoostCandidate& candidate, std::string_view heard) {
    const auto& words = context.words;
    // The span test subtracts instead of adding start and count, which could overflow.
    if (candidate.count == 0 || candidate.start >= words.size() ||
        candidate.count - 1 >= words.size() - candidate.start) {
        return false;
    }
    if (!context.rows || !context.encoder) return false;
    const std::size_t last = candidate.start + candidate.count - 1;
    // The span gets 0.5 s of slack on both sides, measured from the window's start. For a word
    // from 2.0 to 2.4 s, a window starting at 1.0 s and frames of 0.04 s, f0 is 12 and f1 is 47,
    // so frames 12 to 47 are scored.
    const std::size_t f0 = saturating_index(std::max(words[candidate.start].start - 0.5 - context.window_start, 0.0) /
                                            context.frame_seconds);
    const std::size_t f1 =
        saturating_index(std::max(words[last].end + 0.5 - context.window_start, 0.0) / context.frame_seconds);
    const std::size_t end = f1 == std::numeric_limits<std::size_t>::max() ? f1 : f1 + 1;

    const std::string term = score_text(candidate.term);
    const auto marked = encode_tokens(*context.encoder, term, true);
    const auto joined = encode_tokens(*context.encoder, term, false);
    const float a = ctc_span_score(*context.rows, marked, f0, end, context.blank);
    const float b = ctc_span_score(*context.rows, joined, f0, end, context.blank);
    float best = a;
    // The token count has to follow whichever encoding scored better, since the margin below
    // depends on it; on a tie the first encoding stays.
    std::size_t n = a == kNegInf ? 0 : marked.size();
    if (b > best) {
        best = b;
        n = joined.size();
    }
    const auto heard_ids = encode_tokens(*context.encoder, score_text(heard), true);
    const float h = ctc_span_score(*context.rows, heard_ids, f0, end, context.blank);
    // A term that can't be aligned is refused even if the heard words can't be aligned either.
    if (!std::isfinite(best)) return false;
    // The term may score below the heard words by this margin, which grows with its length: 3.5 up
    // to 3 tokens, 4.55 at 6 and 5.6 at 12. A term at −6 against heard words at −2 fails with 3
    // tokens (−2.5) but passes with 6 (−1.45).
    const float margin = n <= 3 ? 3.5f : 3.5f * (1.0f + 0.3f * std::log2(static_cast<float>(n) / 3.0f));
    return best + margin > h;
}

std::vector<BoostCandidate> filter_boost_candidates(const std::vector<BoostCandidate>& candidates,
                                                    const BoostContext& context,
                                                    const std::vector<std::string_view>& words) {
    std::vector<BoostCandidate> out;
    for (const BoostCandidate& c : candidates) {
        if (c.start >= words.size() || c.count > words.size() - c.start) continue;
        if (acoustic_check(context, c, join_words(words, c.start, c.start + c.count))) out.push_back(c);
    }
    return out;
}

BoostResult boost_transcript(std::string_view text, const std::vector<std::string>& vocabulary,
                             const BoostContext& context, const WordTest& word_test) {
    BoostResult result{std::string(text), {}, {}};
    const std::vector<std::string_view> words = split_words(text);
    // With differing word counts the times would belong to the wrong words, so nothing is changed.
    if (context.words.size() != words.size()) return result;
    const std::vector<std::string> terms = vocabulary_set(vocabulary);
    MatchResult matched = match_terms(text, terms, word_test);
    std::vector<BoostCandidate> candidates = filter_boost_candidates(matched.candidates, context, words);
    if (candidates.empty()) {
        result.kept = std::move(matched.kept);
        return result;
    }
    // Best first, by score steps of 0.05: 0.93 and 0.91 share a step, so the span with fewer words
    // goes first, while 0.96 beats both. Fixed steps keep the order consistent, which a "nearly
    // equal" comparison would not, and sorting needs that.
    std::stable_sort(candidates.begin(), candidates.end(), [](const BoostCandidate& x, const BoostCandidate& y) {
        const auto bx = static_cast<long long>(std::floor(x.score / 0.05f));
        const auto by = static_cast<long long>(std::floor(y.score / 0.05f));
        if (bx != by) return bx > by;
        if (x.count != y.count) return x.count < y.count;
        return x.score > y.score;
    });
    std::vector<BoostCandidate> taken;
    for (const BoostCandidate& c : candidates) {
        // Spans are half-open, so one ending at word 4 and one starting there can both be taken. A
        // candidate that overlaps an earlier choice is dropped.
        const bool overlaps = std::any_of(taken.begin(), taken.end(), [&](const BoostCandidate& t) {
            return c.start < t.start + t.count && t.start < c.start + c.count;
        });
        if (!overlaps) taken.push_back(c);
    }
    std::stable_sort(taken.begin(), taken.end(),
                     [](const BoostCandidate& x, const BoostCandidate& y) { return x.start < y.start; });
    const std::string rewritten = apply_spans(words, taken);
    // The changes come from comparing the two texts, not from the spans taken, and each is tested
    // again; a protected one is reported as kept and stays out of the final text.
    for (WordChange& change : word_diff(text, rewritten)) {
        if (is_protected_change(change.heard, change.wanted, terms, word_test)) {
            result.kept.push_back(std::move(change));
        } else {
            result.fixed.push_back(std::move(change));
        }
    }
    for (const WordChange& change : matched.kept) {
        // A word refused during matching isn't reported as kept when a fix starts at the same
        // place, nor listed twice.
        const bool at_fixed = std::any_of(result.fixed.begin(), result.fixed.end(),
                                          [&](const WordChange& f) { return f.start == change.start; });
        const bool known = std::find(result.kept.begin(), result.kept.end(), change) != result.kept.end();
        if (!at_fixed && !known) result.kept.push_back(change);
    }
    if (result.fixed.empty()) return result;

    // A sorted copy leaves the reported order alone. The views collected in out point into its
    // strings, so it must stay unmodified until the join.
    std::vector<WordChange> fixed = result.fixed;
    std::stable_sort(fixed.begin(), fixed.end(),
                     [](const WordChange& x, const WordChange& y) { return x.start < y.start; });
    std::vector<std::string_view> out;
    // Index of the first word not yet copied or replaced. In "a b c d", a change at 1 covering 2
    // words with "x" copies "a", adds "x", moves b to 3 and leaves "d" for the tail.
    std::size_t b = 0;
    for (const WordChange& change : fixed) {
        for (std::size_t i = b; i < change.start && i < words.size(); ++i) out.push_back(words[i]);
        if (!change.wanted.empty()) out.push_back(change.wanted);
        // The maximum keeps b from moving backwards, which would bring back words already
        // replaced.
        b = std::max(b, change.start + change.count);
    }
    for (std::size_t i = b; i < words.size(); ++i) out.push_back(words[i]);
    result.text = join_words(out, 0, out.size());
    return result;
}

std::string boost_piece(const std::string& text, const PieceResult& piece, std::span<const float> padded,
                        std::uint32_t rate, const std::vector<std::string>& vocabulary, const BoostModel* model,
                        const WordTest& word_test) {
    if (!model || rate == 0) return text;
    // The text is searched first, so the model doesn't run for a piece without candidates.
    const std::vector<BoostCandidate> candidates = find_boost_candidates(text, vocabulary, word_test);
    if (candidates.empty()) return text;

    const auto started = std::chrono::steady_clock::now();
    const std::span<const float> no_times;
    std::optional<std::span<const float>> durations;
    if (piece.durations) durations = std::span<const float>(*piece.durations);
    std::vector<TimedWord> words =
        word_timings(piece.tokens, piece.timestamps ? std::span<const float>(*piece.timestamps) : no_times, durations);

    // One window spans all candidates, so the model runs once per piece. Missing and NaN times are
    // passed over.
    std::optional<double> earliest, latest;
    for (const BoostCandidate& c : candidates) {
        if (c.start < words.size() && !std::isnan(words[c.start].start)) {
            earliest = earliest ? std::min(*earliest, words[c.start].start) : words[c.start].start;
        }
        const std::size_t last = c.start + c.count - 1;
        if (last < words.size() && !std::isnan(words[last].end)) {
            latest = latest ? std::max(*latest, words[last].end) : words[last].end;
        }
    }
    if (!earliest || !latest) return text;
    // The 0.5 s matches the slack in acoustic_check and the further 1.0 s gives the model context
    // around it. At 16 kHz, words from 3.0 to 3.5 s give samples 24000 to 80000, cut short at the
    // end of the audio.
    const std::size_t first = saturating_index(std::max(*earliest - 0.5 - 1.0, 0.0) * rate);
    const std::size_t end = std::min(saturating_index((*latest + 0.5 + 1.0) * rate), padded.size());
    if (first >= end) return text;

    const std::vector<float> window = resample_to_16k(padded.subspan(first, end - first), rate);
    auto rows = run_ctc(model->model, window);
    if (!rows) {
        core::log_line("  boosting failed (" + core::log_safe(rows.error()) + ")");
        return text;
    }
    BoostContext context;
    // The context borrows the rows and the encoder; both outlive the call that uses it.
    context.rows = &*rows;
    context.encoder = &model->encoder;
    context.words = std::move(words);
    // Computed from the truncated sample index, so word times are measured from where the window
    // was really cut.
    context.window_start = static_cast<double>(first) / rate;
    // The blank is taken to be the last vocabulary entry: 1025 entries give id 1024.
    context.blank = model->model.vocab.empty() ? 0 : static_cast<std::uint32_t>(model->model.vocab.size() - 1);
    context.frame_seconds = kCtcFrameSeconds;
    BoostResult result = boost_transcript(text, vocabulary, context, word_test);

    for (const WordChange& kept : result.kept) {
        core::log_line("  parakeet: kept \"" + core::log_safe(kept.heard) + "\" (boosting wanted \"" +
                       core::log_safe(kept.wanted) + "\")");
    }
    if (!result.fixed.empty()) {
        // The time covers the window, the model run and the rewriting, but not the candidate
        // search before them.
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        std::string list;
        for (const WordChange& f : result.fixed) {
            if (!list.empty()) list += ", ";
            list += "\"" + core::log_safe(f.heard) + "\" \u2192 \"" + core::log_safe(f.wanted) + "\"";
        }
        core::log_line("  parakeet: boosting fixed " + std::to_string(result.fixed.size()) + " term(s) of " +
                       std::to_string(vocabulary_set(vocabulary).size()) + " in " + std::to_string(ms.count()) +
                       " ms: " + list);
    }
    return result.text;
}

}  // namespace tovik::dictation
