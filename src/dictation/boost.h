// Vocabulary boost, audio side: candidate spans checked against the CTC model's output, the best ones
// written into the piece's text, and the piece-level step that the recognizer's decode calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dictation/boost_match.h"
#include "dictation/token_encoder.h"

namespace tovik::dictation {

struct PieceResult;
struct BoostModel;

// A recognised word and its time span, seconds from the start of the piece.
struct TimedWord {
    std::string text;
    double start = 0.0;
    double end = 0.0;
    bool operator==(const TimedWord&) const = default;
};

// What the acoustic check reads; built by the caller. rows[f] covers the audio from
// window_start + f × frame_seconds.
struct BoostContext {
    const std::vector<std::vector<float>>* rows = nullptr;
    const TokenEncoder* encoder = nullptr;
    std::vector<TimedWord> words;
    double window_start = 0.0;
    std::uint32_t blank = 0;
    double frame_seconds = 0.08;
};

struct BoostResult {
    std::string text;
    std::vector<WordChange> fixed;  // applied, in text order
    std::vector<WordChange> kept;   // proposed but left alone
};

// The recogniser's tokens grouped into words: a token whose text starts with white space (or follows a
// token of only white space) starts a word. Missing times are 0 s starts and 0.08 s durations.
std::vector<TimedWord> word_timings(const std::vector<std::string>& tokens, std::span<const float> timestamps,
                                    std::optional<std::span<const float>> durations);

// The best single CTC alignment of ids inside frames [first, end), averaged per token; −∞ when there
// are fewer frames than tokens, no ids, or an id or the blank outside a row.
float ctc_span_score(const std::vector<std::vector<float>>& rows, std::span<const std::uint32_t> ids, std::size_t first,
                     std::size_t end, std::uint32_t blank);

// Whether the term fits the span's audio nearly as well as the heard words (by a margin per token).
bool acoustic_check(const BoostContext& context, const BoostCandidate& candidate, std::string_view heard);

// The candidates that pass acoustic_check, in their order.
std::vector<BoostCandidate> filter_boost_candidates(const std::vector<BoostCandidate>& candidates,
                                                    const BoostContext& context,
                                                    const std::vector<std::string_view>& words);

// The piece's text with the accepted, non-overlapping candidates written in, and the changes made and kept.
BoostResult boost_transcript(std::string_view text, const std::vector<std::string>& vocabulary,
                             const BoostContext& context, const WordTest& word_test);

// The boost step of one decoded piece: text is the trimmed recognised text, padded the samples fed to
// the recognizer at rate. Returns the text to use; logs "  boosting failed ({})", the kept lines and
// the fixed line. Without a boost model or a candidate it returns text and logs nothing.
std::string boost_piece(const std::string& text, const PieceResult& result, std::span<const float> padded,
                        std::uint32_t rate, const std::vector<std::string>& vocabulary, const BoostModel* model,
                        const WordTest& word_test);

}  // namespace tovik::dictation
