// The vocabulary boost's own costs: log-mel features per second of audio on one core, and the text and
// acoustic side of one piece (candidates, acoustic check, rewrite) with a 200-term vocabulary.
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

#include "dictation/boost.h"
#include "dictation/features.h"
#include "dictation/known_word.h"
#include "platform/linux/spell_hunspell.h"

namespace {

using namespace tovik::dictation;

void BM_LogMelFeatures(benchmark::State& state) {
    const std::size_t seconds = static_cast<std::size_t>(state.range(0));
    std::vector<float> samples(16000 * seconds);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = 0.3f * std::sin(0.11f * static_cast<float>(i)) * std::sin(0.0007f * static_cast<float>(i));
    }
    const auto filters = build_mel_filterbank();
    const auto window = hann_window(kFrameLength);
    for (auto _ : state) benchmark::DoNotOptimize(log_mel_features(samples, filters, window));
    // items/s = seconds of audio per second: the factor over real time.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * seconds));
}
BENCHMARK(BM_LogMelFeatures)->Arg(1)->Arg(10)->Unit(benchmark::kMicrosecond);

// 200 made-up names, deterministic.
std::vector<std::string> vocabulary_of(std::size_t n) {
    static const char* kHeads[] = {"Zor", "Vel", "Quar", "Tov", "Brin", "Kal", "Mir", "Dax", "Ulm", "Fen"};
    static const char* kTails[] = {"blat", "mo",   "nel", "ik", "dor",  "ex",   "ova",  "ith", "gar", "un",
                                   "sky",  "tron", "ia",  "o",  "wick", "ford", "berg", "ani", "ux",  "ent"};
    std::vector<std::string> v;
    for (std::size_t i = 0; v.size() < n; ++i) v.push_back(std::string(kHeads[i % 10]) + kTails[(i / 10) % 20]);
    return v;
}

void BM_BoostPiece(benchmark::State& state) {
    const auto vocabulary = vocabulary_of(static_cast<std::size_t>(state.range(0)));
    const std::string text =
        "so I talked to tovic today about the quarnell release and then we went over the notes from the "
        "meeting with velmoe and the rest of the team before lunch because the deadline is next friday";
    // The model's tokens: letters and their word-start forms, the blank last (about a real model's size).
    std::vector<std::string> tokens = {"<unk>"};
    for (char c = 'a'; c <= 'z'; ++c) {
        tokens.push_back(std::string(kWordMark) + c);
        tokens.push_back(std::string(1, c));
        tokens.push_back(std::string(1, static_cast<char>(c - 'a' + 'A')));
        tokens.push_back(std::string(kWordMark) + static_cast<char>(c - 'a' + 'A'));
    }
    while (tokens.size() < 1024) tokens.push_back("p" + std::to_string(tokens.size()));
    tokens.push_back("<blk>");
    const TokenEncoder encoder = build_token_encoder(tokens);
    // A window of 12 s: 150 rows of log-probabilities.
    std::vector<std::vector<float>> rows(150, std::vector<float>(tokens.size()));
    for (std::size_t t = 0; t < rows.size(); ++t) {
        for (std::size_t k = 0; k < tokens.size(); ++k)
            rows[t][k] = -0.01f * static_cast<float>((t * 31 + k * 17) % 900);
    }
    BoostContext context;
    context.rows = &rows;
    context.encoder = &encoder;
    const auto words = split_words(text);
    for (std::size_t i = 0; i < words.size(); ++i) {
        context.words.push_back(
            {std::string(words[i]), 0.3 * static_cast<double>(i), 0.3 * static_cast<double>(i) + 0.25});
    }
    context.blank = static_cast<std::uint32_t>(tokens.size() - 1);
    // The program loads the dictionaries once; so does the benchmark, before timing.
    static tovik::platform::linux_desktop::HunspellSpell spell;
    spell.is_known_word("warm");
    const WordTest test = [&](const std::string& w) { return spell.is_known_word(w); };
    for (auto _ : state) {
        auto candidates = find_boost_candidates(text, vocabulary, test);
        benchmark::DoNotOptimize(candidates);
        benchmark::DoNotOptimize(boost_transcript(text, vocabulary, context, test));
    }
}
BENCHMARK(BM_BoostPiece)->Arg(200)->Unit(benchmark::kMillisecond);

}  // namespace
